import { fixed, isMissing, roundTo } from './numbers';

const pad2 = (n: number): string => String(n).padStart(2, '0');

/** m:ss from seconds; minutes are neither padded nor wrapped into hours. */
export function formatClock(seconds: number | null | undefined): string {
  if (isMissing(seconds)) return '--:--';
  const whole = Math.round(Math.abs(seconds));
  const sign = seconds < 0 ? '-' : '';
  return `${sign}${Math.floor(whole / 60)}:${pad2(whole % 60)}`;
}

export function formatOneDecimal(value: number | null | undefined): string {
  return isMissing(value) ? '--' : fixed(value, 1);
}

const CLOCK_TEXT = /^(\d{1,2}):(\d{1,2})$/;

/** Reads "m:ss" (or a plain number of seconds) typed into an input. */
export function parseClock(text: string | null | undefined): number | null {
  const trimmed = (text ?? '').trim();
  if (trimmed === '') return null;
  const clock = CLOCK_TEXT.exec(trimmed);
  if (clock) return Number(clock[1]) * 60 + Number(clock[2]);
  const value = Number(trimmed);
  return Number.isFinite(value) ? value : null;
}

/** Local time as YYYY-MM-DD hh:mm; a text that is no time is shown as it is. */
export function formatDateTime(timestamp: string): string {
  const time = new Date(timestamp);
  if (Number.isNaN(time.getTime())) return timestamp;
  const date = `${time.getFullYear()}-${pad2(time.getMonth() + 1)}-${pad2(time.getDate())}`;
  return `${date} ${pad2(time.getHours())}:${pad2(time.getMinutes())}`;
}

/** Percent of the green weight lost in roasting, or null when the weights make no sense. */
export function weightLossPct(
  greenG: number | null | undefined,
  roastedG: number | null | undefined,
): number | null {
  if (isMissing(greenG) || isMissing(roastedG)) return null;
  if (greenG <= 0 || roastedG <= 0 || roastedG > greenG) return null;
  return roundTo(((greenG - roastedG) / greenG) * 100, 1);
}
