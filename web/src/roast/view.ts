// The figures and texts the live roast page derives from the snapshot.
// Pure, apart from `translate`, which only renders the texts.
import type { Bean, CueKind, Phase, Plan, PlanOp, RoastEvent, RoastRow } from '../api/types';
import { translate } from '../i18n';

/** °C. At or above this gap below the charge target the page charges without asking. */
export const CHARGE_ASK_BELOW = -5;
/** °C. Within this of the charge target the roaster is told to go ahead. */
export const CHARGE_READY_WITHIN = 3;

/** Bean temperature minus the planned charge temperature, °C; null without a plan or a reading. */
export function chargeGap(bt: number | null | undefined, plan: Plan | null | undefined): number | null {
  if (!plan || bt == null || !Number.isFinite(bt)) return null;
  return bt - plan.charge_temp;
}

export function chargeNeedsConfirm(gap: number | null): boolean {
  return gap !== null && gap < CHARGE_ASK_BELOW;
}

export type Readiness = 'ready' | 'short' | 'above';

export function chargeReadiness(gap: number | null): Readiness | null {
  if (gap === null) return null;
  if (Math.abs(gap) <= CHARGE_READY_WITHIN) return 'ready';
  return gap < 0 ? 'short' : 'above';
}

/**
 * px. The live chart's height in a tall window, and the least it shrinks to:
 * in a window 720 px high with the recovery bar above the page, under two
 * rows of readouts and a legend of three lines, what is left is a little
 * more than this, and the hint under the chart must still show.
 */
export const LIVE_CHART_TALLEST = 430;
export const LIVE_CHART_LOWEST = 160;
/** px. Where the chart's box starts in the page before it is laid out: the top bar, the message slot, the readouts, the card's head. */
const LIVE_CHART_TOP = 300;
/** px. The chart box's own margins, and what lies under it: the card's edge, the gap, the coaching hint and a little air. */
const AROUND_LIVE_CHART = 88;

/**
 * The live chart's height in a window this high, with the chart's box
 * starting `top` px down the page: what is left once the hint under it has
 * its room, between the lowest and the tallest height.
 */
export function liveChartHeight(windowHeight: number, top: number | null): number {
  const room = Math.floor(windowHeight - (top ?? LIVE_CHART_TOP) - AROUND_LIVE_CHART);
  return Math.max(LIVE_CHART_LOWEST, Math.min(LIVE_CHART_TALLEST, room));
}

/** px. Kept free under the plan's steps card, down to the window's edge. */
const UNDER_PLAN_CARD = 16;
/** px. The least the plan's steps card is held to; with less room under its top the page scrolls to it instead. */
export const PLAN_CARD_LOWEST = 200;

/**
 * The plan's steps card's greatest height in a window this high, with the
 * card starting `top` px down the page: it ends above the window's edge,
 * its rows scrolling within it; null (no bound) before it is laid out or
 * where it starts too low for that, under other cards in a narrow window.
 */
export function planCardHeight(windowHeight: number, top: number | null): number | null {
  if (top === null) return null;
  const room = Math.floor(windowHeight - top - UNDER_PLAN_CARD);
  return room >= PLAN_CARD_LOWEST ? room : null;
}

export interface PlanSteps {
  current: number | null;
  next: number | null;
}

/** The step in force at roast time t and the one after it; ops are in time order. */
export function planSteps(ops: readonly PlanOp[], t: number | null | undefined): PlanSteps {
  if (t == null) return { current: null, next: ops.length > 0 ? 0 : null };
  let current: number | null = null;
  ops.forEach((op, i) => {
    if (op.t <= t) current = i;
  });
  const next = ops.findIndex((op) => op.t > t);
  return { current, next: next < 0 ? null : next };
}

export type LinkState = 'ok' | 'slow' | 'lost';

export const LINK_SLOW_S = 5;
export const LINK_LOST_S = 10;

export function linkState(linkAge: number | null | undefined, error: string | null | undefined): LinkState {
  if (error || linkAge == null || linkAge > LINK_LOST_S) return 'lost';
  return linkAge > LINK_SLOW_S ? 'slow' : 'ok';
}

/** Whole seconds since the error began, or null when under one second or no error. */
export function lostSeconds(lostSince: number | null | undefined, now: number): number | null {
  if (lostSince == null) return null;
  const seconds = Math.floor((now - lostSince) / 1000);
  return seconds >= 1 ? seconds : null;
}

export interface HeaderFacts {
  beanName: string;
  planVersion: number | null;
  hasPlan: boolean;
  hasBean: boolean;
}

/** Looks up what the header names: the bean of the context and its plan's version. */
export function headerFacts(
  beans: readonly Bean[],
  beanId: string | null | undefined,
  plan: { version: number } | null,
): HeaderFacts {
  const bean = beanId ? beans.find((b) => b.id === beanId) : undefined;
  return { beanName: bean?.info.name ?? '', planVersion: plan?.version ?? null, hasPlan: plan !== null, hasBean: !!beanId };
}

/** The header's context text: bean · plan, and the batch outside the idle phase. */
export function headerText(facts: HeaderFacts | null, phase: Phase, batchG: number | null | undefined): string {
  const parts: string[] = [];
  if (facts) {
    parts.push(facts.beanName);
    if (facts.hasPlan) parts.push(translate('方案 v{0}', facts.planVersion ?? ''));
    else if (facts.hasBean) parts.push(translate('自由烘焙'));
  }
  if (phase !== 'idle' && batchG != null) parts.push(`${batchG} g`);
  return parts.filter((p) => p !== '').join(' · ');
}

export type Stage = 'preheat' | 'done' | 'development' | 'maillard' | 'drying';

export function eventAt(events: readonly RoastEvent[], kind: RoastEvent['kind']): RoastEvent | undefined {
  return events.find((e) => e.kind === kind);
}

export function roastStage(phase: Phase, events: readonly RoastEvent[]): Stage {
  if (phase === 'preheat') return 'preheat';
  if (phase === 'done') return 'done';
  if (eventAt(events, 'first_crack')) return 'development';
  if (eventAt(events, 'yellow')) return 'maillard';
  return 'drying';
}

export interface Development {
  /** Seconds since first crack. */
  dev: number;
  /** Development time ratio, percent. */
  dtr: number;
}

export function development(t: number | null | undefined, events: readonly RoastEvent[]): Development | null {
  const fc = eventAt(events, 'first_crack');
  if (!fc || t == null || !(t > 0)) return null;
  const dev = t - fc.t;
  return { dev, dtr: (dev / t) * 100 };
}

export const REFERENCE_LIMIT = 100;

/** The roasts offered as a reference: the current bean's first, then newest number first. */
export function referenceCandidates(rows: readonly RoastRow[], beanId: string | null | undefined): RoastRow[] {
  const own = (row: RoastRow) => (beanId != null && row.bean_id === beanId ? 0 : 1);
  return [...rows].sort((a, b) => own(a) - own(b) || b.number - a.number).slice(0, REFERENCE_LIMIT);
}

/** One option of the reference picker: "#12 · bean · 2024-05-01", with the cupping score when there is one. */
export function referenceLabel(
  row: RoastRow,
  beanName: (row: RoastRow) => string,
  dateText: (createdAt: string) => string,
): string {
  const text = `#${row.number} · ${beanName(row)} · ${dateText(row.created_at).slice(0, 10)}`;
  return row.score != null ? text + translate(' · 杯测 {0}', row.score) : text;
}

/** The mark a simulator cue asks for. */
export function cueMarkKind(cue: CueKind): 'yellow' | 'first_crack' {
  return cue === 'yellowing' ? 'yellow' : 'first_crack';
}

/**
 * The cues still worth a banner: one whose event is already marked would
 * only offer to move the roaster's own mark.
 */
export function openCues(cues: readonly CueKind[], events: readonly RoastEvent[]): CueKind[] {
  return cues.filter((cue) => !eventAt(events, cueMarkKind(cue)));
}
