// The cupping and outcome records as the review page edits them. The score
// keys and tag texts are stored in Chinese whatever the display language:
// the back end's phrase book and the AI prompts read them.
import type { Cupping, Outcome } from '../api/types';
import { markText } from '../i18n';

export const SCORE_KEYS = [markText('酸质'), markText('甜感'), markText('醇厚'), markText('余韵'), markText('干净度')];

export const LIKED_TAGS = [
  markText('花香'),
  markText('柑橘'),
  markText('莓果'),
  markText('焦糖'),
  markText('巧克力'),
  markText('甜感好'),
  markText('干净'),
];

export const ISSUE_TAGS = [
  markText('尖酸'),
  markText('青草'),
  markText('平淡'),
  markText('余韵短'),
  markText('焦苦'),
  markText('烟熏'),
  markText('涩感'),
];

/** Where an untouched score slider rests. */
export const SCORE_REST = 7.5;

export function emptyCupping(): Cupping {
  return { scores: {}, liked: [], issues: [], text: '', overall: null };
}

export function emptyOutcome(): Outcome {
  return { roasted_g: null, color_whole: null, color_ground: null, notes: '' };
}

/** Ticking appends the tag, unticking removes it; the order is the order ticked. */
export function toggleTag(tags: readonly string[], tag: string, on: boolean): string[] {
  const without = tags.filter((t) => t !== tag);
  return on ? [...without, tag] : without;
}

/** Roasted heavier than green: the outcome is wrong and must not be sent. */
export function heavierThanGreen(outcome: Outcome, batchG: number | null | undefined): boolean {
  return outcome.roasted_g != null && batchG != null && outcome.roasted_g > batchG;
}

const DAY_MS = 86_400_000;
const STOCK_HINT_DAYS = 45;

/** Whether saving the outcome will also put the roasted coffee into stock. */
export function goesIntoStock(
  outcome: Outcome,
  roast: { bean_id: string | null; batch_g: number | null; created_at: string },
  now: number,
): boolean {
  if (!roast.bean_id || outcome.roasted_g == null || heavierThanGreen(outcome, roast.batch_g)) return false;
  const created = Date.parse(roast.created_at);
  return Number.isFinite(created) && now - created < STOCK_HINT_DAYS * DAY_MS;
}
