import { describe, expect, it } from 'vitest';
import { controlFormats } from '../format/controls';
import { controlSender } from './controlSender';
import { nudgedPair, type ControlPair } from './dial';

const DIAL = controlFormats(() => null);

function fixture(start: ControlPair) {
  let store: ControlPair | null = { ...start };
  const sent: ControlPair[] = [];
  const replies: Array<{ resolve: () => void; reject: (e: Error) => void }> = [];
  const failures: unknown[] = [];
  const sender = controlSender({
    held: () => (store ? { ...store } : null),
    show: (pair) => {
      store = { ...pair };
    },
    send: (pair) => {
      sent.push(pair);
      return new Promise<void>((resolve, reject) => replies.push({ resolve, reject }));
    },
    fail: (e) => failures.push(e),
  });
  const nudge = (control: 'power' | 'airflow', dir: 1 | -1) => sender.set(nudgedPair(DIAL, sender.base()!, control, dir));
  // A tick that still carries the engine's pair from before the changes.
  const staleTick = () => {
    store = { ...start };
  };
  const settle = async () => {
    for (const r of replies.splice(0)) r.resolve();
    await new Promise((resolve) => setTimeout(resolve, 0));
  };
  return { sender, sent, replies, failures, nudge, staleTick, settle, store: () => store };
}

describe('control changes', () => {
  it('go out one by one in the order made, each building on the one before', () => {
    const f = fixture({ power: 60, airflow: 40 });
    f.nudge('power', 1);
    f.nudge('airflow', 1);
    expect(f.sent).toEqual([
      { power: 65, airflow: 40 },
      { power: 65, airflow: 45 },
    ]);
    expect(f.store()).toEqual({ power: 65, airflow: 45 });
  });

  it('a stale tick between two quick presses does not undo the first', () => {
    const f = fixture({ power: 60, airflow: 40 });
    f.nudge('power', 1);
    f.staleTick();
    f.nudge('airflow', 1);
    expect(f.sent[1]).toEqual({ power: 65, airflow: 45 });
  });

  it('once every change has been answered, the next builds on the engine’s values again', async () => {
    const f = fixture({ power: 60, airflow: 40 });
    f.nudge('power', 1);
    f.nudge('power', 1);
    await f.settle();
    f.staleTick();
    f.nudge('power', -1);
    expect(f.sent.at(-1)).toEqual({ power: 55, airflow: 40 });
  });

  it('a failed change is reported and the later ones still go out', async () => {
    const f = fixture({ power: 60, airflow: 40 });
    f.nudge('power', 1);
    f.replies[0].reject(new Error('设备没有连上'));
    f.nudge('airflow', -1);
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(f.failures).toHaveLength(1);
    expect(f.sent).toHaveLength(2);
  });

  it('clamps and rounds what it sends', () => {
    const f = fixture({ power: 60, airflow: 40 });
    f.sender.set({ power: 120, airflow: 33.3333 });
    expect(f.sent).toEqual([{ power: 100, airflow: 33.33 }]);
  });

  it('without a roast there is nothing to build on', () => {
    const f = fixture({ power: 60, airflow: 40 });
    f.sender.set({ power: 50, airflow: 50 });
    const none = controlSender({ held: () => null, show: () => {}, send: async () => null, fail: () => {} });
    expect(none.base()).toBeNull();
    expect(f.sender.base()).toEqual({ power: 50, airflow: 50 });
  });
});
