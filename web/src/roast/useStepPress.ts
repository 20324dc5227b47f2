// The next-step box's memory of the step it showed before, so that a press
// of "现在照做" landing just after the box changed applies the step the
// roaster read (stepPress.ts holds the rule).
import { useEffect, useLayoutEffect, useState } from 'react';
import { firstShown, guardOver, pressedStep, showStep, STEP_PRESS_GUARD_MS, type ShownStep } from './stepPress';

export interface StepPress {
  /** Whether a press now has a step to apply: the one shown, or the one shown a moment ago. */
  armed: boolean;
  /** The step a press at this moment applies, or null. */
  press(): number | null;
}

export function useStepPress(index: number | null): StepPress {
  const [shown, setShown] = useState<ShownStep>(() => firstShown(index));
  // Taken before the box is painted: the guard starts when the roaster
  // can first see the new step.
  useLayoutEffect(() => {
    if (shown.index !== index) setShown(showStep(shown, index, performance.now()));
  }, [index, shown]);
  // The press checks the clock itself; this only lets a box with nothing
  // left to apply say so once the guard is over.
  useEffect(() => {
    if (shown.before === null) return;
    const timer = setTimeout(() => setShown((now) => (now === shown ? guardOver(now) : now)), STEP_PRESS_GUARD_MS);
    return () => clearTimeout(timer);
  }, [shown]);
  return {
    armed: shown.index !== null || shown.before !== null,
    press: () => pressedStep(shown, performance.now()),
  };
}
