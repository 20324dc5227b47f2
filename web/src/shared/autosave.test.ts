import { describe, expect, it } from 'vitest';
import { makeOwedWrites } from '../api/owedWrites';
import { Autosave, type SaveState, type Timers } from './autosave';

// Timers run by hand, so no test waits.
function manualTimers() {
  let next = 1;
  const waiting = new Map<number, () => void>();
  const timers: Timers = {
    set: (run) => {
      const id = next++;
      waiting.set(id, run);
      return id;
    },
    clear: (handle) => void waiting.delete(handle as number),
  };
  const fire = () => {
    const runs = [...waiting.values()];
    waiting.clear();
    runs.forEach((run) => run());
  };
  return { timers, fire, count: () => waiting.size };
}

interface Call {
  target: string;
  value: string;
  settle(ok: boolean): void;
}

function fakeSave() {
  const calls: Call[] = [];
  const save = (target: string, value: string) =>
    new Promise<string>((resolve, reject) => {
      calls.push({ target, value, settle: (ok) => (ok ? resolve(`saved ${value}`) : reject(new Error('存不进去'))) });
    });
  return { calls, save };
}

const settled = () => new Promise((resolve) => setTimeout(resolve, 0));

function setup() {
  const clock = manualTimers();
  const backend = fakeSave();
  const owed = makeOwedWrites();
  const saver = new Autosave<string, string>(600, backend.save, clock.timers, owed);
  const states: Array<[string, SaveState]> = [];
  const failures: string[] = [];
  saver.events = {
    state: (target, state) => states.push([target, state]),
    failed: (target) => failures.push(target),
  };
  return { clock, backend, saver, states, failures, owed };
}

describe('Autosave', () => {
  it('saves the last edit once, after the quiet time, to the roast edited', async () => {
    const { clock, backend, saver, states } = setup();
    saver.edit('A', '1');
    saver.edit('A', '12');
    expect(backend.calls).toHaveLength(0);
    clock.fire();
    expect(backend.calls.map((c) => [c.target, c.value])).toEqual([['A', '12']]);
    backend.calls[0].settle(true);
    await settled();
    expect(states.at(-1)).toEqual(['A', 'saved']);
  });

  it('stays dirty when another edit came while saving', async () => {
    const { clock, backend, saver, states } = setup();
    saver.edit('A', '1');
    clock.fire();
    saver.edit('A', '2');
    backend.calls[0].settle(true);
    await settled();
    expect(states.at(-1)).toEqual(['A', 'dirty']);
  });

  it('an edit that must not be sent only cancels what was waiting', () => {
    const { clock, backend, saver, states } = setup();
    saver.edit('A', '1');
    saver.edit('A', 'too heavy', false);
    expect(clock.count()).toBe(0);
    expect(saver.flush()).toBeNull();
    expect(backend.calls).toHaveLength(0);
    expect(states.at(-1)).toEqual(['A', 'dirty']);
  });

  it('flushing on leave saves the waiting edit at once, to its own roast', async () => {
    const { clock, backend, saver } = setup();
    saver.edit('A', 'typed for A');
    const flushed = saver.flush();
    expect(backend.calls.map((c) => [c.target, c.value])).toEqual([['A', 'typed for A']]);
    expect(clock.count()).toBe(0);
    backend.calls[0].settle(true);
    await expect(flushed).resolves.toBe('saved typed for A');
    expect(saver.flush()).toBeNull();
  });

  it('a failed flush reaches its caller and leaves the edit dirty', async () => {
    const { backend, saver, states, failures } = setup();
    saver.edit('A', 'x');
    const flushed = saver.flush()!;
    backend.calls[0].settle(false);
    await expect(flushed).rejects.toThrow('存不进去');
    expect(states.at(-1)).toEqual(['A', 'dirty']);
    expect(failures).toEqual(['A']);
  });

  it('cancel drops a waiting save so nothing is sent after it (adopting)', () => {
    const { clock, backend, saver } = setup();
    saver.edit('A', 'proposal');
    saver.cancel();
    clock.fire();
    expect(backend.calls).toHaveLength(0);
  });

  it('a save waiting for roast A still goes to A after B was edited elsewhere', () => {
    const clock = manualTimers();
    const backend = fakeSave();
    const forA = new Autosave<string, string>(600, backend.save, clock.timers);
    const forB = new Autosave<string, string>(600, backend.save, clock.timers);
    forA.edit('A', 'a');
    forB.edit('B', 'b');
    clock.fire();
    expect(backend.calls.map((c) => c.target).sort()).toEqual(['A', 'B']);
  });

  it('counts as owed from the edit until its save is answered, and settling sends a waiting edit at once', async () => {
    const { clock, backend, saver, owed } = setup();
    expect(owed.any).toBe(false);
    saver.edit('A', '72');
    expect(owed.any).toBe(true);
    let answered = false;
    const settling = owed.settle().then(() => (answered = true));
    // Sent without waiting for the quiet time, and the timer no longer runs.
    expect(backend.calls.map((c) => c.value)).toEqual(['72']);
    expect(clock.count()).toBe(0);
    await settled();
    expect(answered).toBe(false);
    expect(owed.any).toBe(true);
    backend.calls[0].settle(true);
    await settling;
    expect(owed.any).toBe(false);
  });

  it.each([
    ['answered', true],
    ['refused', false],
  ])('is no longer owed once a save sent by its timer is %s', async (_name, ok) => {
    const { clock, backend, saver, owed } = setup();
    saver.edit('A', '1');
    clock.fire();
    expect(owed.any).toBe(true);
    backend.calls[0].settle(ok);
    await settled();
    expect(owed.any).toBe(false);
  });

  it('owes nothing after an edit that must not be sent, or a cancel', () => {
    const { saver, owed } = setup();
    saver.edit('A', '1');
    saver.edit('A', 'too heavy', false);
    expect(owed.any).toBe(false);
    saver.edit('A', '2');
    saver.cancel();
    expect(owed.any).toBe(false);
  });
});
