// The warning that the green coffee changed since a plan was made, and the
// list of warnings the user chose to leave.
import type { PlanDrift, PlanDriftChange } from '../api/types';

type Translate = (text: string, ...values: unknown[]) => string;

export const DRIFT_SEEN_KEY = 'quoln.drift.seen';
export const MAX_DISMISSED = 100;

export function driftKey(drift: PlanDrift): string {
  return `${drift.plan_id}:${drift.changes.map((c) => `${c.kind}=${c.to ?? ''}`).join(',')}`;
}

/** The stored list; anything unreadable counts as empty. */
export function readDismissed(text: string | null): string[] {
  if (!text) return [];
  try {
    const value: unknown = JSON.parse(text);
    return Array.isArray(value) ? value.filter((key): key is string => typeof key === 'string') : [];
  } catch {
    return [];
  }
}

/** Newest first, at most 100 kept. */
export function addDismissed(list: readonly string[], key: string): string[] {
  return [key, ...list.filter((k) => k !== key)].slice(0, MAX_DISMISSED);
}

const shown = (value: string | number | null): string => (value == null ? '' : String(value));

export function driftLine(translate: Translate, change: PlanDriftChange): string {
  switch (change.kind) {
    case 'lot':
      return change.from == null || change.from === ''
        ? translate('换了新到的批次 {0}，这版方案是之前做的', shown(change.to))
        : translate('批次换了：{0} → {1}', shown(change.from), shown(change.to));
    case 'moisture':
      return translate('含水率 {0}% → {1}%', shown(change.from), shown(change.to));
    case 'density':
      return translate('密度 {0} → {1} g/L', shown(change.from), shown(change.to));
    default:
      return translate('生豆已到货 {0} 天（做方案时 {1} 天）', shown(change.to), shown(change.from));
  }
}

export function driftAdvice(translate: Translate, changes: readonly PlanDriftChange[]): string {
  const wetter = changes.some((c) => c.kind === 'moisture' && Number(c.to) > Number(c.from));
  if (wetter) return translate('含水率高了，脱水会更久，前段要多给热量。');
  if (changes.some((c) => c.kind === 'moisture' || c.kind === 'age')) {
    return translate('含水率低了或放久了，豆子吸热更快、一爆容易提前。');
  }
  return '';
}
