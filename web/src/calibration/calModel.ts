// The calibration proposal as the card edits it: changes added by hand,
// deltas typed in display units, origins, and how each kind's figures read.
import type { CalChange, CalKindInfo, CalProposal, CalResult } from '../api/types';
import { calUnitForScale, isControlUnit } from '../format/controls';
import { roundTo } from '../format/numbers';

/** What the card needs of the display formats (bound to the page's unit and machine). */
export interface CalFormats {
  fahrenheit: boolean;
  controlStep(kind: string): number;
  fromDialValue(kind: string, dial: number): number;
  toDialValue(kind: string, percent: number): number;
  fromDisplayDelta(shown: number): number;
  drumStep(): number;
  formatCalValue(unit: string, value: number | null | undefined): string;
  formatCalDelta(unit: string, change: number | null | undefined): string;
}

export function emptyProposal(): CalProposal {
  return { state: 'proposed', diagnosis: '', effects: [], changes: [], deferred: [], notes: [] };
}

/** A short random base-36 id not yet used in the proposal. */
export function changeId(proposal: CalProposal, random: () => number = Math.random): string {
  const used = new Set([...proposal.changes, ...proposal.deferred].map((c) => c.id));
  for (;;) {
    const id = random().toString(36).slice(2, 12);
    if (id && !used.has(id)) return id;
  }
}

/** One control step in percent for power and airflow; 5 s, 0.5 °C, else 1. */
export function defaultStep(unit: string, f: Pick<CalFormats, 'controlStep' | 'fromDialValue'>): number {
  if (isControlUnit(unit)) return Math.max(1, Math.round(f.fromDialValue(unit, f.controlStep(unit))));
  if (unit === 's') return 5;
  if (unit === '°C') return 0.5;
  return 1;
}

export function handChange(
  info: CalKindInfo,
  proposal: CalProposal,
  f: Pick<CalFormats, 'controlStep' | 'fromDialValue'>,
  random: () => number = Math.random,
): CalChange {
  return {
    id: changeId(proposal, random),
    kind: info.kind,
    scope: info.default_scope,
    delta: defaultStep(info.unit, f),
    ai_delta: null,
    from: info.current,
    reason: '',
    expected: '',
    origin: 'human_added',
    enabled: true,
  };
}

/** A proposal started by hand when the roast has none, with the change appended. */
export function withHandChange(
  proposal: CalProposal | null,
  info: CalKindInfo,
  f: Pick<CalFormats, 'controlStep' | 'fromDialValue'>,
  random: () => number = Math.random,
): CalProposal {
  const base = proposal ?? emptyProposal();
  return { ...base, changes: [...base.changes, handChange(info, base, f, random)] };
}

/** Moves a deferred item to the end of the changes, switched on. */
export function takeDeferred(proposal: CalProposal, id: string): CalProposal {
  const item = proposal.deferred.find((c) => c.id === id);
  if (!item) return proposal;
  return {
    ...proposal,
    deferred: proposal.deferred.filter((c) => c.id !== id),
    changes: [...proposal.changes, { ...item, enabled: true }],
  };
}

export function replaceChange(proposal: CalProposal, change: CalChange): CalProposal {
  return { ...proposal, changes: proposal.changes.map((c) => (c.id === change.id ? change : c)) };
}

export function removeChange(proposal: CalProposal, id: string): CalProposal {
  return { ...proposal, changes: proposal.changes.filter((c) => c.id !== id) };
}

/** Changes that will act: switched on and not zero. More than 2 blur what worked. */
export function activeCount(changes: readonly CalChange[]): number {
  return changes.filter((c) => c.enabled && c.delta !== 0).length;
}

/** Kinds neither changed nor deferred. */
export function addableKinds(kinds: readonly CalKindInfo[], proposal: CalProposal): CalKindInfo[] {
  const taken = new Set([...proposal.changes, ...proposal.deferred].map((c) => c.kind));
  return kinds.filter((k) => !taken.has(k.kind));
}

export function isHandEdited(change: CalChange): boolean {
  return change.ai_delta != null && change.ai_delta !== change.delta;
}

export type OriginTag = 'human_added' | 'human_edited' | 'ai';

export function originTag(change: CalChange): OriginTag {
  if (change.origin === 'human_added') return 'human_added';
  return isHandEdited(change) ? 'human_edited' : 'ai';
}

/** The change with a new delta; its origin follows whether it still is the AI's. */
export function withDelta(change: CalChange, delta: number): CalChange {
  const edited = { ...change, delta };
  if (change.origin === 'human_added') return edited;
  return { ...edited, origin: isHandEdited(edited) ? 'human_edited' : 'ai' };
}

/** A typed value (display units) as a delta in the kind's base unit. */
export function deltaFromInput(unit: string, typed: number, f: CalFormats): number {
  if (unit === '°C' && f.fahrenheit) return Math.round(f.fromDisplayDelta(typed) * 2) / 2;
  if (isControlUnit(unit)) return Math.sign(typed) * Math.round(f.fromDialValue(unit, Math.abs(typed)));
  if (unit === 'drum') {
    const step = f.drumStep() || 1;
    return roundTo(Math.round(typed / step) * step, 3);
  }
  return typed;
}

/** A delta or step of the kind's base unit in display units. */
export function deltaForDisplay(unit: string, delta: number, f: CalFormats): number {
  if (unit === '°C' && f.fahrenheit) return roundTo(delta * 1.8, 1);
  if (isControlUnit(unit)) return f.toDialValue(unit, delta);
  return delta;
}

// The unit each kind is stored in, for kinds the back end did not list.
const KIND_UNITS: Readonly<Record<string, string>> = {
  charge_temp: '°C',
  drying_time: 's',
  maillard_time: 's',
  dev_time: 's',
  drop_temp: '°C',
  power_drying: '%',
  power_maillard: '%',
  power_dev: '%',
  airflow_drying: '%',
  airflow_maillard: '%',
  airflow_dev: '%',
  drum: 'drum',
};

/**
 * The display unit of a kind: the listed kind's (already on the machine's
 * scale), else the kind's own; null for a kind this page does not know.
 */
export function unitOfKind(kind: string, kinds: readonly CalKindInfo[]): string | null {
  const listed = kinds.find((k) => k.kind === kind);
  if (listed) return listed.unit;
  const own = KIND_UNITS[kind];
  return own === undefined ? null : calUnitForScale({ kind, unit: own }).unit;
}

/** A delta as its kind shows it, or the bare number for a kind this page does not know. */
export function kindDeltaText(kind: string, delta: number, kinds: readonly CalKindInfo[], f: CalFormats): string {
  const unit = unitOfKind(kind, kinds);
  return unit === null ? String(delta) : f.formatCalDelta(unit, delta);
}

/** The kinds as cal_kinds sends them, with power and airflow moved onto the machine's dials. */
export function kindsForScale(kinds: readonly CalKindInfo[]): CalKindInfo[] {
  return kinds.map((k) => calUnitForScale(k));
}

/** The next plan an adoption made. */
export function nextPlanOf(result: CalResult): { id: string; version: number } {
  return { id: result.next_plan.id, version: result.next_plan.version };
}

/**
 * Whether the AI had a hand in the proposal. One made wholly by hand must
 * not be presented as the AI's suggestion.
 */
export function isFromAi(proposal: CalProposal): boolean {
  return (
    proposal.model != null ||
    proposal.diagnosis !== '' ||
    proposal.effects.length > 0 ||
    proposal.deferred.length > 0 ||
    proposal.changes.some((c) => c.origin !== 'human_added')
  );
}
