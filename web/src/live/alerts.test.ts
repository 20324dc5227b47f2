import { describe, expect, it } from 'vitest';
import type { Plan, PlanOp, RoastEvent, Snapshot } from '../api/types';
import { alertsForSnapshot, linkToneFor, roastAlerts, type AlertContext } from './alerts';
import { BUILTIN_LIVE_PARAMS } from './params';
import { samplePlan } from '../testing/plans';

const P = BUILTIN_LIVE_PARAMS.alerts;

function op(t: number, power: number, airflow = 40, drum: number | null = null): PlanOp {
  return { t, power, airflow, drum, note: '', power_adjust: 0, airflow_adjust: 0, drum_adjust: 0 };
}

const PLAN: Plan = samplePlan([op(0, 70), op(120, 55, 50), op(200, 0, 60), op(300, 45, 60)]);

const ev = (kind: RoastEvent['kind'], t: number): RoastEvent => ({ kind, t, bt: 0, et: 0 });
const TP = [ev('turning_point', 90)];

function at(t: number, extra: Partial<AlertContext> = {}): AlertContext {
  return { phase: 'roasting', plan: PLAN, t, bt: 120, events: TP, autoFollow: false, ...extra };
}

/** Runs a roast clock through the given times and collects what fired when. */
function replay(times: number[], extra: (t: number) => Partial<AlertContext> = () => ({})) {
  const fired = new Set<string>();
  return times.flatMap((t) => roastAlerts(at(t, extra(t)), fired, P).map((a) => ({ t, key: a.key, text: a.text })));
}

describe('plan-step alerts', () => {
  it('counts down before a step, calls it at its time, then stays quiet', () => {
    expect(replay([111, 112, 120, 121, 135])).toEqual([
      { t: 111, key: 'soon:1', text: '9 秒后调：火力 55% · 风门 50%' },
      { t: 120, key: 'now:1', text: '现在调：火力 55% · 风门 50%' },
    ]);
  });

  it('skips the "soon" alert when the clock jumps past the step', () => {
    expect(replay([108, 121, 125]).map((a) => a.key)).toEqual(['now:1']);
  });

  it('never alerts step 0 or a step whose power is 0', () => {
    const keys = replay([0, 1, 195, 200, 205]).map((a) => a.key);
    expect(keys).toEqual([]);
  });

  it('rounds the countdown and never shows less than 1 s', () => {
    expect(replay([110.4]).map((a) => a.text)).toEqual(['10 秒后调：火力 55% · 风门 50%']);
    expect(replay([119.8]).map((a) => a.text)).toEqual(['1 秒后调：火力 55% · 风门 50%']);
  });

  it('fires nothing for steps while the simulator follows the plan', () => {
    expect(replay([111, 120, 295, 300], () => ({ autoFollow: true }))).toEqual([]);
  });
});

// At 16× a step's countdown and its "set now" come within a second of each
// other, both still showing: the "set now" ends the countdown it makes stale,
// and only its own step's.
describe('a step due now ends its stale countdown', () => {
  const ends = (plan: Plan, times: number[]) => {
    const fired = new Set<string>();
    return times.flatMap((t) => roastAlerts(at(t, { plan }), fired, P).map((a) => [a.key, a.ends]));
  };
  const CLOSE: Plan = samplePlan([op(0, 70), op(120, 55, 50), op(125, 50, 55), op(300, 45, 60)]);

  it.each([
    ['its countdown was shown', PLAN, [111, 120], [['soon:1', []], ['now:1', ['op_soon']]]],
    ['the clock jumped past the countdown', PLAN, [108, 121], [['now:1', []]]],
    ['a later step’s countdown came after it', CLOSE, [116, 120, 125], [['soon:1', []], ['soon:2', []], ['now:1', []], ['now:2', ['op_soon']]]],
  ] as const)('%s', (_name, plan, times, expected) => {
    expect(ends(plan, [...times])).toEqual(expected);
  });

  it('ends nothing for the milestones', () => {
    const fired = new Set<string>();
    expect(roastAlerts(at(410, { bt: 194 }), fired, P).map((a) => a.ends)).toEqual([[]]);
  });
});

describe('milestone alerts', () => {
  it('fires the first-crack alert once, even when BT dips and rises again', () => {
    const bts: Record<number, number> = { 400: 192, 410: 193, 411: 192.5, 412: 193.5 };
    const fired = replay([400, 410, 411, 412], (t) => ({ bt: bts[t] }));
    expect(fired).toEqual([{ t: 410, key: 'fc_near', text: '快到一爆温度了（方案 196°），留意爆声' }]);
  });

  it('needs a turning point and a BT', () => {
    expect(replay([410], () => ({ bt: 195, events: [] }))).toEqual([]);
    expect(replay([410], () => ({ bt: null }))).toEqual([]);
  });

  it.each([
    { name: 'on BT', t: 540, bt: 224 },
    { name: 'on time', t: 585, bt: 210 },
  ])('fires the drop alert $name after the first-crack mark, only once', ({ t, bt }) => {
    const events = [...TP, ev('first_crack', 480)];
    const fired = replay([530, t, t + 1, t + 2], (u) => ({ events, bt: u === 530 ? 205 : bt }));
    expect(fired).toEqual([{ t, key: 'drop_near', text: '快到出豆点了（方案 226°），准备出豆' }]);
  });

  it('still fires milestones with auto-follow on', () => {
    expect(replay([410], () => ({ bt: 194, autoFollow: true })).map((a) => a.key)).toEqual(['fc_near']);
  });
});

describe('when alerts may fire at all', () => {
  it.each([
    { name: 'not roasting', ctx: at(120, { phase: 'done' }) },
    { name: 'no clock', ctx: at(120, { t: null }) },
    { name: 'no plan (free roast)', ctx: at(120, { plan: null }) },
  ])('nothing when $name', ({ ctx }) => {
    expect(roastAlerts(ctx, new Set(), P)).toEqual([]);
  });
});

function snapshot(phase: Snapshot['phase'], t: number | null, bt = 120): Snapshot {
  return {
    phase,
    device: { kind: 'sim', name: 'sim', controls_machine: true, has_et: true },
    ctx: { bean_id: null, plan_id: null, plan: PLAN, batch_g: 600 },
    speed: 1,
    auto_follow: false,
    auto_mark: true,
    t,
    reading: null,
    samples: t === null ? [] : [{ t, bt, et: bt + 40, power: 60, airflow: 40 }],
    events: TP,
    controls: [],
    power: 60,
    airflow: 40,
    drum: null,
    saved_roast_id: null,
    recovery: null,
  };
}

describe('alertsForSnapshot', () => {
  it('fires each alert once per roast and starts afresh after the roast ends', () => {
    const fired = new Set<string>();
    const keys = (s: Snapshot) => alertsForSnapshot(s, fired, P).map((a) => a.key);
    expect(keys(snapshot('roasting', 120))).toEqual(['now:1']);
    expect(keys(snapshot('roasting', 121))).toEqual([]);
    expect(keys(snapshot('done', 121))).toEqual([]);
    expect(fired.size).toBe(0);
    expect(keys(snapshot('preheat', null))).toEqual([]);
    expect(keys(snapshot('roasting', 120))).toEqual(['now:1']);
  });

  it('reads BT from the last sample', () => {
    const fired = new Set<string>();
    expect(alertsForSnapshot(snapshot('roasting', 400, 194), fired, P).map((a) => a.key)).toEqual(['fc_near']);
  });
});

describe('linkToneFor', () => {
  it('plays "lost" once, "back" when the reading returns, nothing after the drop', () => {
    const steps: [string, string | null][] = [
      ['roasting', null],
      ['roasting', '读串口失败：超时'],
      ['roasting', '设备错误：另一条'],
      ['roasting', null],
      ['roasting', '读串口失败：超时'],
      ['done', '读串口失败：超时'],
      ['done', null],
    ];
    let lost = false;
    const cues = steps.map(([phase, error]) => {
      const r = linkToneFor(lost, phase, error);
      lost = r.lost;
      return r.cue;
    });
    expect(cues).toEqual([null, 'lost', null, 'back', 'lost', null, null]);
  });

  it('ignores errors outside a roast', () => {
    expect(linkToneFor(false, 'preheat', 'x')).toEqual({ lost: false, cue: null });
  });
});
