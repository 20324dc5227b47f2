import type { ControlFormats } from './controls';
import { isControlUnit } from './controls';
import { isMissing, roundTo } from './numbers';
import type { TemperatureFormats } from './temperature';
import { formatClock } from './time';

type Translate = (text: string, ...values: unknown[]) => string;

const MINUS = '\u2212';
const plusAboveZero = (value: number): string => (value > 0 ? '+' : '');

/** Shows calibration values and changes by their unit. */
export function calibrationFormats(temps: TemperatureFormats, controls: ControlFormats, translate: Translate) {
  const formatCalValue = (unit: string, value: number | null | undefined): string => {
    if (isMissing(value)) return '--';
    if (isControlUnit(unit)) return controls.formatControl(unit, value);
    switch (unit) {
      case 'drum':
        return controls.formatDrum(roundTo(value, 2));
      case 's':
        return formatClock(value);
      case '°C':
        return temps.toDisplayTemp(value).toFixed(1) + temps.tempSuffix;
      default:
        return `${Math.round(value)}%`;
    }
  };

  const formatCalDelta = (unit: string, change: number | null | undefined): string => {
    if (isMissing(change)) return '--';
    if (isControlUnit(unit)) return controls.formatControlDelta(unit, change);
    switch (unit) {
      case 'drum': {
        const sign = change > 0 ? '+' : change < 0 ? MINUS : '';
        return sign + controls.formatDrum(roundTo(Math.abs(change), 2));
      }
      case 's':
        return translate('{0}{1} 秒', plusAboveZero(change), Math.round(change));
      case '°C':
        return plusAboveZero(change) + temps.toDisplayDelta(change).toFixed(1) + temps.tempSuffix;
      default:
        return `${plusAboveZero(change)}${Math.round(change)}%`;
    }
  };

  return { formatCalValue, formatCalDelta };
}
