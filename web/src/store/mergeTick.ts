// How one "roast://tick" changes the held snapshot and the link state.
import type { CueKind, Phase, RoastEvent, Snapshot, Tick } from '../api/types';

export function mergeTick(snapshot: Snapshot, tick: Tick): Snapshot {
  const next: Snapshot = {
    ...snapshot,
    phase: tick.phase,
    t: tick.t,
    power: tick.power,
    airflow: tick.airflow,
    drum: tick.drum,
    reading: tick.error ? null : (tick.reading ?? snapshot.reading),
  };

  const sample = tick.sample;
  if (sample) {
    const last = snapshot.samples.at(-1);
    if (!last || sample.t > last.t) next.samples = [...snapshot.samples, sample];
  }

  if (tick.events && tick.events.length > 0) next.events = mergeEvents(snapshot.events, tick.events);

  if (tick.applied_op && sample) {
    next.controls = [
      ...snapshot.controls,
      {
        t: sample.t,
        power: tick.applied_op.power,
        airflow: tick.applied_op.airflow,
        drum: tick.drum,
        source: 'plan',
      },
    ];
  }
  return next;
}

// Each new event replaces the held one of its kind; the list stays in time order.
export function mergeEvents(held: readonly RoastEvent[], added: readonly RoastEvent[]): RoastEvent[] {
  const out = [...held];
  for (const event of added) {
    const i = out.findIndex((e) => e.kind === event.kind);
    if (i >= 0) out[i] = event;
    else out.push(event);
  }
  // Array.prototype.sort is stable, so events at one time keep their order.
  return out.sort((a, b) => a.t - b.t);
}

// Cue kinds waiting for the user, first seen first, each once.
export function mergeCues(held: readonly CueKind[], added: readonly CueKind[] | null | undefined): CueKind[] {
  if (!added || added.length === 0) return held as CueKind[];
  const out = [...held];
  for (const cue of added) if (!out.includes(cue)) out.push(cue);
  return out;
}

// A tick of another phase is not merged but makes the page read the whole
// snapshot again; the one exception is the drop (roasting to done).
export function needsFullRead(held: Phase, tick: Phase): boolean {
  return held !== tick && !(held === 'roasting' && tick === 'done');
}

export interface LinkState {
  lastError: string | null;
  linkAge: number | null;
  lostSince: number | null;
}

export function linkAfter(held: LinkState, tick: Tick, now: number): LinkState {
  if (tick.error) {
    return { lastError: tick.error, linkAge: null, lostSince: held.lostSince ?? now };
  }
  return { lastError: tick.error ?? null, linkAge: tick.age_s ?? 0, lostSince: null };
}

const PHASE_RANK: Record<Phase, number> = { idle: 0, preheat: 1, roasting: 2, done: 3 };

// A full read that was asked for before a tick moved the held snapshot on
// can describe an older state than the one held: a roast that the drop tick
// already ended must not come back as running. Such a reply is dropped; the
// next tick of another phase asks again.
export function isBehind(reply: Phase, held: Phase): boolean {
  return PHASE_RANK[reply] < PHASE_RANK[held];
}
