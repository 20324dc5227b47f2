import { describe, expect, it } from 'vitest';
import { firstShown, guardOver, pressedStep, showStep, STEP_PRESS_GUARD_MS } from './stepPress';

// The box showed step 2, and at 10 000 ms (page clock) step 2 fell due and
// the box moved on to step 3, or to nothing past the plan's last step.
const CHANGED_AT = 10_000;
const toStep3 = showStep(firstShown(2), 3, CHANGED_AT);
const pastLast = showStep(firstShown(2), null, CHANGED_AT);

describe('the step a press of "do it now" applies', () => {
  it.each<[string, ReturnType<typeof showStep>, number, number | null]>([
    ['a press just after the change applies the step that was shown', toStep3, CHANGED_AT + 50, 2],
    ['late in the guard still the step that was shown', toStep3, CHANGED_AT + STEP_PRESS_GUARD_MS - 1, 2],
    ['once the guard is over, the step now shown', toStep3, CHANGED_AT + STEP_PRESS_GUARD_MS, 3],
    ['the last step, pressed as it fell due', pastLast, CHANGED_AT + 200, 2],
    ['nothing once the last step is long past', pastLast, CHANGED_AT + STEP_PRESS_GUARD_MS + 1, null],
    ['the first step shown, pressed at once', firstShown(0), 0, 0],
    ['a clock that went back does not reach the step before', toStep3, CHANGED_AT - 1, 3],
  ])('%s', (_, shown, now, step) => {
    expect(pressedStep(shown, now)).toBe(step);
  });

  it('keeps the change time while the box shows the same step', () => {
    expect(showStep(toStep3, 3, CHANGED_AT + 900)).toBe(toStep3);
  });

  it('a quick second change remembers only the step shown just before it', () => {
    const toStep4 = showStep(toStep3, 4, CHANGED_AT + 300);
    expect(pressedStep(toStep4, CHANGED_AT + 400)).toBe(3);
  });

  it('a box whose guard is over applies only what it shows', () => {
    expect(pressedStep(guardOver(toStep3), CHANGED_AT + 10)).toBe(3);
    expect(pressedStep(guardOver(pastLast), CHANGED_AT + 10)).toBeNull();
  });
});
