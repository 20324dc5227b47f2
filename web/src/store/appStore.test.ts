import { describe, expect, it } from 'vitest';
import type { Phase, RoastEvent, Sample, Snapshot, Tick } from '../api/types';
import { createAppStore, type PageKey, type StoreDeps } from './appStore';
import { linkAfter, mergeTick } from './mergeTick';

function sample(t: number, bt = 100 + t): Sample {
  return { t, bt, et: bt + 50, ror: 10, power: 70, airflow: 30 };
}

function event(kind: RoastEvent['kind'], t: number): RoastEvent {
  return { kind, t, bt: 150, et: 200 };
}

function snapshot(over: Partial<Snapshot> = {}): Snapshot {
  return {
    phase: 'roasting',
    device: { kind: 'sim', name: '模拟烘焙机', controls_machine: true, has_et: true, raw: null },
    ctx: { bean_id: 'b1', plan_id: null, plan: null, batch_g: 500 },
    speed: 1,
    auto_follow: true,
    auto_mark: false,
    t: 10,
    reading: { bt: 110, et: 160 },
    samples: [sample(9), sample(10)],
    events: [event('charge', 0)],
    controls: [],
    power: 70,
    airflow: 30,
    drum: null,
    saved_roast_id: null,
    recovery: null,
    ...over,
  };
}

function tick(over: Partial<Tick> = {}): Tick {
  return {
    phase: 'roasting',
    t: 11,
    reading: { bt: 111, et: 161 },
    sample: sample(11),
    events: [],
    cues: [],
    power: 80,
    airflow: 40,
    drum: 6,
    applied_op: null,
    dropped: false,
    error: null,
    age_s: 0.4,
    ...over,
  };
}

describe('mergeTick', () => {
  it('takes phase, time, reading and controls, and appends a newer sample', () => {
    const held = snapshot();
    const before = structuredClone(held);
    const next = mergeTick(held, tick());
    expect(next).toMatchObject({ phase: 'roasting', t: 11, power: 80, airflow: 40, drum: 6 });
    expect(next.reading).toEqual({ bt: 111, et: 161 });
    expect(next.samples.map((s) => s.t)).toEqual([9, 10, 11]);
    expect(held).toEqual(before);
  });

  it.each([
    ['the same t', 10],
    ['a smaller t', 3],
  ])('drops a sample with %s but still takes the rest', (_name, t) => {
    const next = mergeTick(snapshot(), tick({ sample: sample(t), power: 55 }));
    expect(next.samples.map((s) => s.t)).toEqual([9, 10]);
    expect(next).toMatchObject({ t: 11, power: 55, reading: { bt: 111 } });
  });

  it('appends the first sample to an empty list', () => {
    expect(mergeTick(snapshot({ samples: [] }), tick()).samples).toHaveLength(1);
  });

  it.each([
    ['an error', { error: '读不到温度', reading: { bt: 1, et: 2 } }, null],
    ['no reading', { reading: null }, { bt: 110, et: 160 }],
  ])('with %s sets the reading accordingly', (_name, over, reading) => {
    expect(mergeTick(snapshot(), tick(over as Partial<Tick>)).reading).toEqual(reading);
  });

  it('keeps one event per kind, the later one, in time order', () => {
    let s = mergeTick(snapshot(), tick({ events: [event('first_crack', 400)] }));
    s = mergeTick(s, tick({ sample: sample(12), events: [event('first_crack', 405), event('yellow', 240)] }));
    expect(s.events.map((e) => [e.kind, e.t])).toEqual([
      ['charge', 0],
      ['yellow', 240],
      ['first_crack', 405],
    ]);
  });

  it('records a plan step the simulator applied, at the sample time', () => {
    const op = { t: 11, power: 60, airflow: 50, note: '', power_adjust: 0, airflow_adjust: 0, drum_adjust: 0 };
    const next = mergeTick(snapshot(), tick({ applied_op: op }));
    expect(next.controls).toEqual([{ t: 11, power: 60, airflow: 50, drum: 6, source: 'plan' }]);
    expect(mergeTick(snapshot(), tick({ applied_op: op, sample: null })).controls).toEqual([]);
  });

  it('leaves the fields a tick does not carry alone', () => {
    const held = snapshot({ saved_roast_id: 'r9', recovery: { kind: 'resumed', gap_s: 3 }, speed: 4 });
    const next = mergeTick(held, tick({ phase: 'done', dropped: true }));
    expect(next).toMatchObject({ saved_roast_id: 'r9', recovery: { kind: 'resumed', gap_s: 3 }, speed: 4 });
    expect(next.device).toBe(held.device);
    expect(next.ctx).toBe(held.ctx);
  });
});

describe('link state', () => {
  it('keeps the start of a run of failing ticks and resets on a good one', () => {
    let link = { lastError: null, linkAge: 0, lostSince: null } as ReturnType<typeof linkAfter>;
    link = linkAfter(link, tick({ error: '断开' }), 1000);
    link = linkAfter(link, tick({ error: '断开' }), 2000);
    expect(link).toEqual({ lastError: '断开', linkAge: null, lostSince: 1000 });
    link = linkAfter(link, tick({ age_s: 2.5 }), 3000);
    expect(link).toEqual({ lastError: null, linkAge: 2.5, lostSince: null });
    expect(linkAfter(link, tick({ age_s: null }), 4000).linkAge).toBe(0);
  });
});

// A store over scripted replies: each roast_snapshot call waits until the
// test answers it.
function harness(storage: Record<string, string> = {}) {
  const reads: Array<{ answer: (s: Snapshot) => void; fail: (e: Error) => void }> = [];
  const handlers = new Map<string, (p: unknown) => void>();
  const log: string[] = [];
  const written: Array<[string, string | null]> = [];
  let clock = 0;
  const deps: StoreDeps = {
    api: {
      appInfo: async () => {
        log.push('app_info');
        return {} as never;
      },
      accountStatus: async () => {
        log.push('account_status');
        return { signed_in: false };
      },
      roastSnapshot: () => {
        log.push('roast_snapshot');
        return new Promise<Snapshot>((answer, fail) => reads.push({ answer, fail }));
      },
      updateStatus: async () => {
        log.push('app_update_status');
        return { state: 'idle' };
      },
    },
    listen: async <T,>(name: string, handler: (p: T) => void) => {
      log.push(`listen ${name}`);
      handlers.set(name, handler as (p: unknown) => void);
      return () => handlers.delete(name);
    },
    readStorage: (key) => storage[key] ?? null,
    writeStorage: (key, value) => void written.push([key, value]),
    now: () => clock,
  };
  const app = createAppStore(deps);
  const emit = (name: string, payload: unknown) => handlers.get(name)?.(payload);
  const settle = () => new Promise((r) => setTimeout(r, 0));
  return {
    app,
    store: app.store,
    reads,
    emit,
    log,
    written,
    settle,
    setClock: (t: number) => (clock = t),
    // Starts live updates and answers the first read.
    async live(first: Snapshot) {
      const started = app.startLiveUpdates();
      reads[0].answer(first);
      await started;
    },
  };
}

const phases = (h: ReturnType<typeof harness>) => h.store.getState().roast?.phase;

describe('live updates', () => {
  it('subscribes, reads the snapshot and the update state all at once, once', async () => {
    const h = harness();
    const started = h.app.startLiveUpdates();
    // Nothing waits for the snapshot's answer.
    await h.settle();
    expect([...h.log].sort()).toEqual(
      ['roast_snapshot', 'listen roast://tick', 'listen roast://saved', 'listen app://update', 'app_update_status'].sort(),
    );
    h.reads[0].answer(snapshot({ phase: 'idle' }));
    await started;
    await h.app.startLiveUpdates();
    expect(h.log).toHaveLength(5);
    expect(h.store.getState().update).toEqual({ state: 'idle' });
  });

  it('fails when the first read fails, and merges no tick without a snapshot', async () => {
    const h = harness();
    const started = h.app.startLiveUpdates();
    h.reads[0].fail(new Error('boom'));
    await expect(started).rejects.toThrow('boom');
    // A later caller (the frame, after the start-up) hears of the failure too.
    await expect(h.app.startLiveUpdates()).rejects.toThrow('boom');
    h.emit('roast://tick', tick());
    h.emit('roast://tick', tick({ phase: 'preheat', sample: null }));
    expect(h.store.getState().roast).toBeNull();
    expect(h.reads).toHaveLength(1);
  });

  it('ignores ticks until a snapshot is held', () => {
    const h = harness();
    h.store.getState().applyTick(tick());
    expect(h.store.getState().roast).toBeNull();
    expect(h.reads).toHaveLength(0);
  });

  it('reads the whole snapshot again on a phase change and drops that tick', async () => {
    const h = harness();
    await h.live(snapshot({ phase: 'idle', samples: [] }));
    h.emit('roast://tick', tick({ phase: 'preheat', sample: null }));
    expect(phases(h)).toBe('idle');
    expect(h.reads).toHaveLength(2);
    h.reads[1].answer(snapshot({ phase: 'preheat', samples: [] }));
    await h.settle();
    expect(phases(h)).toBe('preheat');
  });

  it('merges the drop tick instead of reading again, and reads after roast://saved', async () => {
    const h = harness();
    await h.live(snapshot());
    h.emit('roast://tick', tick({ phase: 'done', dropped: true, events: [event('drop', 11)] }));
    expect(phases(h)).toBe('done');
    expect(h.reads).toHaveLength(1);
    h.emit('roast://saved', 'r1');
    h.reads[1].answer(snapshot({ phase: 'done', saved_roast_id: 'r1' }));
    await h.settle();
    expect(h.store.getState().roast?.saved_roast_id).toBe('r1');
  });

  it('collects cues without duplicates and updates the link state', async () => {
    const h = harness();
    await h.live(snapshot());
    h.setClock(5000);
    h.emit('roast://tick', tick({ cues: ['yellowing'], error: '读不到温度' }));
    h.setClock(6000);
    h.emit('roast://tick', tick({ sample: sample(12), cues: ['first_crack', 'yellowing'], error: '读不到温度' }));
    const s = h.store.getState();
    expect(s.cues).toEqual(['yellowing', 'first_crack']);
    expect(s).toMatchObject({ lastError: '读不到温度', linkAge: null, lostSince: 5000 });
    s.dismissCue('yellowing');
    expect(h.store.getState().cues).toEqual(['first_crack']);
  });

  it('uses only the newest of overlapping snapshot reads', async () => {
    const h = harness();
    await h.live(snapshot({ phase: 'idle', samples: [] }));
    h.emit('roast://tick', tick({ phase: 'preheat', sample: null }));
    h.emit('roast://tick', tick({ phase: 'preheat', sample: null }));
    expect(h.reads).toHaveLength(3);
    // The newer read answers first; the older one, taken earlier, comes late.
    h.reads[2].answer(snapshot({ phase: 'preheat', power: 90, samples: [] }));
    await h.settle();
    h.reads[1].answer(snapshot({ phase: 'idle', power: 10, samples: [] }));
    await h.settle();
    expect(h.store.getState().roast).toMatchObject({ phase: 'preheat', power: 90 });
  });

  it('never goes back in phase on a read overtaken by the drop tick', async () => {
    const h = harness();
    await h.live(snapshot());
    // A read asked for while roasting …
    const reread = h.store.getState().refreshRoast();
    // … is overtaken by the drop tick …
    h.emit('roast://tick', tick({ phase: 'done', events: [event('drop', 11)] }));
    // … and then answers with the roast still running.
    h.reads[1].answer(snapshot({ phase: 'roasting' }));
    await reread;
    expect(phases(h)).toBe('done');
  });

  it('drops a read that a command reply overtook', async () => {
    const h = harness();
    await h.live(snapshot({ phase: 'idle', samples: [] }));
    const reread = h.store.getState().refreshRoast();
    h.store.getState().setRoast(snapshot({ phase: 'preheat', samples: [] }));
    h.reads[1].answer(snapshot({ phase: 'idle', samples: [] }));
    await reread;
    expect(phases(h)).toBe('preheat');
  });

  it.each<[Phase, string[]]>([
    ['roasting', ['yellowing']],
    ['done', []],
    ['preheat', []],
  ])('setRoast with a %s snapshot leaves cues %j', async (phase, cues) => {
    const h = harness();
    await h.live(snapshot());
    h.emit('roast://tick', tick({ cues: ['yellowing'] }));
    h.store.getState().setRoast(snapshot({ phase }));
    expect(h.store.getState().cues).toEqual(cues);
  });
});

describe('store actions', () => {
  it('starts from the stored bean and reference', () => {
    const h = harness({ beanId: 'b7', referenceId: 'r3' });
    expect(h.store.getState()).toMatchObject({ beanId: 'b7', referenceId: 'r3', page: 'plan', planId: null });
  });

  it('setBean stores the bean and always clears the plan', () => {
    const h = harness({ beanId: 'b1' });
    const s = h.store.getState();
    s.setPlan('p1');
    s.setBean('b1');
    expect(h.store.getState()).toMatchObject({ beanId: 'b1', planId: null });
    s.setBean(null);
    expect(h.written).toEqual([
      ['beanId', 'b1'],
      ['beanId', null],
    ]);
  });

  it('openSettings and openReview switch the page', () => {
    const h = harness();
    h.store.getState().openSettings('account');
    expect(h.store.getState()).toMatchObject({ page: 'settings', settingsTab: 'account' });
    h.store.getState().openReview('r5');
    expect(h.store.getState()).toMatchObject({ page: 'review', reviewRoastId: 'r5' });
  });

  it('comes back to the kept page and settings section once, after a reload', () => {
    const before = harness();
    before.store.getState().openSettings('prefs');
    before.store.getState().keepPlace();
    expect(before.written).toEqual([['returnTo', 'settings/prefs']]);

    const after = harness({ returnTo: 'settings/prefs' });
    expect(after.store.getState()).toMatchObject({ page: 'settings', settingsTab: 'prefs' });
    expect(after.written).toEqual([['returnTo', null]]);
  });

  it.each([
    ['', 'plan', 'machine'],
    ['nowhere/prefs', 'plan', 'prefs'],
    ['settings/nowhere', 'settings', 'machine'],
    ['settings', 'settings', 'machine'],
  ])('reads what it does not know of a kept place %j as the start', (kept, page, tab) => {
    const state = harness({ returnTo: kept }).store.getState();
    expect([state.page, state.settingsTab]).toEqual([page, tab]);
  });
});

describe('the page a load opens on', () => {
  it.each<[Phase, string]>([
    ['idle', 'plan'],
    ['preheat', 'roast'],
    ['roasting', 'roast'],
    ['done', 'plan'],
  ])('with the roast %s it is the %s page', async (phase, page) => {
    const h = harness();
    await h.live(snapshot({ phase }));
    expect(h.store.getState().page).toBe(page);
  });

  it.each<[string, Record<string, string>, PageKey | null, PageKey]>([
    ['the user chose before the first snapshot', {}, 'history', 'history'],
    ['a reload the page asked for kept', { returnTo: 'settings/prefs' }, null, 'settings'],
  ])('leaves alone a page %s', async (_name, storage, chosen, page) => {
    const h = harness(storage);
    const started = h.app.startLiveUpdates();
    if (chosen) h.store.getState().setPage(chosen);
    h.reads[0].answer(snapshot());
    await started;
    expect(h.store.getState().page).toBe(page);
  });
});

describe('roast notices', () => {
  const notice = { key: 'roast-op_now', level: 'warning' as const, text: '现在调：火力 60' };

  it.each([
    ['a dropped roast (tick)', (h: ReturnType<typeof harness>) => h.store.getState().applyTick(tick({ phase: 'done', dropped: true }))],
    ['an abandoned roast (command reply)', (h: ReturnType<typeof harness>) => h.store.getState().setRoast(snapshot({ phase: 'idle' }))],
    ['a done snapshot (command reply)', (h: ReturnType<typeof harness>) => h.store.getState().setRoast(snapshot({ phase: 'done' }))],
  ])('end with %s', async (_name, end) => {
    const h = harness();
    await h.live(snapshot());
    h.store.getState().showNotice(notice);
    end(h);
    await h.settle();
    if (h.reads.length > 1) h.reads[h.reads.length - 1].answer(snapshot({ phase: 'done' }));
    await h.settle();
    expect(h.store.getState().notices).toEqual([]);
  });

  it('stay while the roast runs', async () => {
    const h = harness();
    await h.live(snapshot());
    h.store.getState().showNotice(notice);
    h.store.getState().applyTick(tick({ t: 12 }));
    expect(h.store.getState().notices).toEqual([notice]);
    h.store.getState().dropNotice(notice.key);
    expect(h.store.getState().notices).toEqual([]);
  });
});
