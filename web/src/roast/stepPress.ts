// Which plan step a press of "现在照做" applies. The next-step box changes
// to the following step the moment a step falls due, under a pointer that
// may already be on its way: a press that lands just after the change was
// meant for the step the roaster read, which is the one now due. So for a
// short while after the box changes, a press applies the step it showed
// before; never the one that replaced it a moment ago. Pure: the page hands
// in its clock.

/**
 * ms of the page's clock. A press this soon after the box changed was aimed
 * at the step shown before: a reading arrives about once a second, and a
 * roaster's hand is about half a second behind the eye.
 */
export const STEP_PRESS_GUARD_MS = 1500;

export interface ShownStep {
  /** The step the box shows (an index into the plan's ops), or null once none is left. */
  index: number | null;
  /** The step it showed until `changedAt`, while a press may still mean it; else null. */
  before: number | null;
  /** When the box last changed its step, page clock in ms. */
  changedAt: number;
}

/** The box as it first shows a step: nothing was shown before it. */
export function firstShown(index: number | null): ShownStep {
  return { index, before: null, changedAt: Number.NEGATIVE_INFINITY };
}

/** The box now showing `index`, at `now`. */
export function showStep(shown: ShownStep, index: number | null, now: number): ShownStep {
  if (shown.index === index) return shown;
  return { index, before: shown.index, changedAt: now };
}

/** Whether a press at `now` still means the step shown before the last change. */
export function withinGuard(shown: ShownStep, now: number): boolean {
  return shown.before !== null && now - shown.changedAt >= 0 && now - shown.changedAt < STEP_PRESS_GUARD_MS;
}

/** The step a press at `now` applies, or null when there is none to apply. */
export function pressedStep(shown: ShownStep, now: number): number | null {
  return withinGuard(shown, now) ? shown.before : shown.index;
}

/** The box once the guard has run out: only what it shows counts. */
export function guardOver(shown: ShownStep): ShownStep {
  return shown.before === null ? shown : { ...shown, before: null };
}
