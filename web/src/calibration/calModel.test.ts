import { describe, expect, it } from 'vitest';
import type { CalChange, CalKindInfo, CalProposal } from '../api/types';
import type { ControlProfile } from '../format/controls';
import { makeFormats } from '../format/formats';
import {
  activeCount,
  addableKinds,
  defaultStep,
  deltaForDisplay,
  deltaFromInput,
  emptyProposal,
  isFromAi,
  kindDeltaText,
  kindsForScale,
  originTag,
  takeDeferred,
  withDelta,
  withHandChange,
  type CalFormats,
} from './calModel';

const fill = (text: string, ...values: unknown[]) => text.replace(/\{(\d+)\}/g, (_m, i: string) => String(values[Number(i)]));

function calFormats(fahrenheit: boolean, profile: ControlProfile | null = null): CalFormats {
  const f = makeFormats({ fahrenheit, translate: fill, profile: () => profile });
  return { ...f, fahrenheit, drumStep: () => f.drumScale().step };
}

const watts: ControlProfile = {
  power_scale: { unit: 'W', max: 3300 },
  airflow_scale: { unit: '%', max: 100 },
  drum: { enabled: true, unit: 'Hz', max: 60, step: 0.5, usual: 40 },
};
const C = calFormats(false);
const F = calFormats(true);
const W = calFormats(false, watts);

function kind(kind: CalKindInfo['kind'], unit: string, extra: Partial<CalKindInfo> = {}): CalKindInfo {
  return { kind, label: kind, unit, current: 0, max_step: 10, is_target: false, default_scope: 'bean', ...extra };
}

function change(extra: Partial<CalChange>): CalChange {
  return {
    id: 'c1',
    kind: 'dev_time',
    scope: 'bean',
    delta: 5,
    ai_delta: 5,
    from: 60,
    reason: '',
    expected: '',
    origin: 'ai',
    enabled: true,
    ...extra,
  };
}

describe('steps and typed deltas', () => {
  it.each([
    ['seconds', 's', C, 5],
    ['temperature', '°C', C, 0.5],
    ['drum', 'drum', C, 1],
    ['power on a plain percent scale', 'power', C, 5],
    ['power on a 3300 W dial: one 100 W step is 3.03 %', 'power', W, 3],
  ])('default step of %s', (_name, unit, f, step) => {
    expect(defaultStep(unit, f)).toBe(step);
  });

  it.each([
    ['1 °F becomes the nearest 0.5 °C', '°C', F, 1, 0.5],
    ['°C typed in °C stays', '°C', C, 1.5, 1.5],
    ['250 W becomes 8 %', 'power', W, 250, 8],
    ['a negative dial value keeps its sign', 'power', W, -250, -8],
    ['drum snaps to its step', 'drum', W, 1.3, 1.5],
    ['seconds stay', 's', C, -7, -7],
  ])('%s', (_name, unit, f, typed, delta) => {
    expect(deltaFromInput(unit, typed, f)).toBe(delta);
  });

  it('shows a stored 0.5 °C as 0.9 °F, and percent on the dial', () => {
    expect(deltaForDisplay('°C', 0.5, F)).toBe(0.9);
    expect(deltaForDisplay('power', 8, W)).toBe(264);
  });
});

describe('origins', () => {
  it('an AI change edited and edited back reads AI again', () => {
    const edited = withDelta(change({}), 10);
    expect(edited.origin).toBe('human_edited');
    expect(originTag(edited)).toBe('human_edited');
    const back = withDelta(edited, 5);
    expect(back.origin).toBe('ai');
    expect(originTag(back)).toBe('ai');
  });

  it('a change added by hand stays added by hand whatever its delta', () => {
    const added = withDelta(change({ origin: 'human_added', ai_delta: null }), 30);
    expect(added.origin).toBe('human_added');
    expect(originTag(added)).toBe('human_added');
  });
});

describe('editing a proposal', () => {
  const kinds = [kind('dev_time', 's', { current: 70, default_scope: 'bean' }), kind('drum', 'drum')];

  it('a change by hand starts a proposal with the kind’s step, scope and current value', () => {
    const p = withHandChange(null, kinds[0], C, () => 0.123456);
    expect(p.state).toBe('proposed');
    expect(p.changes).toEqual([
      expect.objectContaining({ kind: 'dev_time', delta: 5, from: 70, scope: 'bean', ai_delta: null, origin: 'human_added', enabled: true }),
    ]);
    expect(p.changes[0].id).toMatch(/^[0-9a-z]+$/);
  });

  it('counts only enabled, non-zero changes', () => {
    const changes = [change({ id: 'a' }), change({ id: 'b' }), change({ id: 'c', enabled: false }), change({ id: 'd', delta: 0 })];
    expect(activeCount(changes)).toBe(2);
    expect(activeCount([...changes, change({ id: 'e' })])).toBe(3);
  });

  it('a deferred kind is not offered until it is taken now', () => {
    const p: CalProposal = { ...emptyProposal(), deferred: [change({ id: 'x', kind: 'drum', enabled: false })] };
    expect(addableKinds(kinds, p).map((k) => k.kind)).toEqual(['dev_time']);
    const taken = takeDeferred(p, 'x');
    expect(taken.deferred).toEqual([]);
    expect(taken.changes.at(-1)).toEqual(expect.objectContaining({ id: 'x', enabled: true }));
    expect(addableKinds(kinds, taken).map((k) => k.kind)).toEqual(['dev_time']);
  });
});

describe('calibration tags by the kind’s unit', () => {
  const listed = kindsForScale([kind('power_dev', '%'), kind('drop_temp', '°C')]);
  it.each([
    ['a drum offset shows the drum unit, never %', 'drum', 1.5, W, '+1.5 Hz'],
    ['a time shows seconds', 'dev_time', 10, C, '+10 秒'],
    ['a listed power kind shows the dial', 'power_dev', 3, W, '+99 W'],
    ['a temperature follows the display unit', 'drop_temp', 1, F, '+1.8°F'],
    ['an unknown kind is a bare number', 'mystery', 2, C, '2'],
  ])('%s', (_name, k, delta, f, text) => {
    expect(kindDeltaText(k, delta, listed, f)).toBe(text);
  });
  it('moves percent power kinds onto the dial', () => {
    expect(listed.map((k) => k.unit)).toEqual(['power', '°C']);
  });
});

describe('who made the proposal', () => {
  const hand = change({ id: 'h', origin: 'human_added', ai_delta: null });
  const cases: [string, Partial<CalProposal>, boolean][] = [
    ['an empty proposal started by hand', {}, false],
    ['changes all added by hand', { changes: [hand] }, false],
    ['a change the AI proposed', { changes: [hand, change({})] }, true],
    ['an AI change edited by hand', { changes: [change({ origin: 'human_edited', delta: 10 })] }, true],
    ['a model named', { model: 'gemini_pro', ms: 1200 }, true],
    ['a diagnosis', { diagnosis: 'Too fast after first crack.' }, true],
    ['only deferred items', { deferred: [change({})] }, true],
  ];
  it.each(cases)('%s', (_name, extra, expected) => {
    expect(isFromAi({ ...emptyProposal(), ...extra })).toBe(expected);
  });
});
