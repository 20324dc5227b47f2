// The live roast: a simulated roaster read once a simulated second, the
// roast commands, and saving a finished roast.
import type {
  ControlChange,
  CueKind,
  DeviceInfo,
  EventKind,
  MarkKind,
  PlanOp,
  Phase,
  Reading,
  Recovery,
  RoastContext,
  RoastEvent,
  RoastRecord,
  Sample,
  Snapshot,
  Tick,
} from '../api/types';
import { SimRoaster } from './simulator';
import { beanById, db } from './state';
import { currentLot, deductRoast } from './stock';
import { summarize } from './summary';
import { clamp, emit, fail, newId, round1 } from './util';

export const live = {
  phase: 'idle' as Phase,
  ctx: { bean_id: null, plan_id: null, plan: null, batch_g: 600, flavor: null, density: null, moisture: null } as RoastContext,
  speed: 1,
  autoFollow: false,
  autoMark: false,
  samples: [] as Sample[],
  events: [] as RoastEvent[],
  controls: [] as ControlChange[],
  power: 75,
  airflow: 30,
  drum: null as number | null,
  reading: null as Reading | null,
  clock: 0,
  chargeClock: 0,
  lowest: null as { t: number; bt: number; et: number } | null,
  lastOp: null as number | null,
  savedId: null as string | null,
  recovery: initialRecovery(),
  sim: new SimRoaster({ heatBias: db.machine.sim_heat_bias }),
};

function initialRecovery(): Recovery | null {
  const q = new URLSearchParams(globalThis.location?.search ?? '');
  if (q.get('recovery') === 'resumed') return { kind: 'resumed', gap_s: 42 };
  if (q.get('recovery') === 'saved') return { kind: 'saved', roast_id: 'none', number: 7, elapsed: 312 };
  return null;
}

const elapsed = (): number => live.clock - live.chargeClock;

function deviceInfo(): DeviceInfo {
  const m = db.machine;
  if (m.device === 'hb')
    return { kind: 'hb', name: `${m.name} · ${m.hb.port}`, controls_machine: false, has_et: true, raw: '25.1,201.3,187.6' };
  if (m.device !== 'sim') {
    const where = m.modbus.transport === 'tcp' ? `${m.modbus.host}:${m.modbus.tcp_port}` : m.modbus.port;
    return { kind: 'modbus', name: `${m.name} · ${where}`, controls_machine: false, has_et: m.modbus.et.enabled, raw: null };
  }
  const bias = m.sim_heat_bias;
  const feel = bias > 1.02 ? '偏热' : bias < 0.98 ? '偏冷' : '标准';
  return { kind: 'sim', name: `模拟器（${feel}）`, controls_machine: true, has_et: true, raw: null };
}

export function snapshot(): Snapshot {
  return structuredClone({
    phase: live.phase,
    device: deviceInfo(),
    ctx: live.ctx,
    speed: live.speed,
    auto_follow: live.autoFollow,
    auto_mark: live.autoMark,
    t: roastTime(),
    reading: live.reading,
    samples: live.samples,
    events: live.events,
    controls: live.controls,
    power: live.power,
    airflow: live.airflow,
    drum: live.drum,
    saved_roast_id: live.savedId,
    recovery: live.recovery,
  });
}

function roastTime(): number | null {
  if (live.phase === 'roasting') return elapsed();
  if (live.phase === 'done') return live.samples[live.samples.length - 1]?.t ?? null;
  return null;
}

// Power and airflow within 0..100, the drum within the machine's range;
// one source's changes less than a second apart while roasting are one.
export function setControls(power: number | null, airflow: number | null, drum: number | null | undefined, source: string): void {
  if (power !== null) live.power = clamp(power, 0, 100);
  if (airflow !== null) live.airflow = clamp(airflow, 0, 100);
  if (drum !== undefined && drum !== null) live.drum = clamp(drum, 0, db.machine.drum.max);
  if (live.phase !== 'roasting') return;
  const t = elapsed();
  const change: ControlChange = { t, power: live.power, airflow: live.airflow, drum: live.drum, source };
  const last = live.controls[live.controls.length - 1];
  if (last && last.source === source && t - last.t < 1) live.controls[live.controls.length - 1] = change;
  else live.controls.push(change);
}

function applyOp(op: PlanOp): void {
  setControls(op.power, op.airflow, db.machine.drum.enabled ? op.drum : undefined, 'plan');
}

function readOnce(): Reading {
  live.sim.power = live.power;
  live.sim.airflow = live.airflow;
  const raw = live.sim.read();
  pendingCues = raw.cues;
  const reading: Reading = { bt: round1(raw.bt), et: round1(raw.et) };
  if (db.machine.device === 'hb') {
    reading.dt = round1(reading.bt * 0.7 + 20);
    reading.it = round1(reading.et - 40);
    reading.at = 27.8;
  }
  return reading;
}
let pendingCues: CueKind[] = [];

function addEvent(kind: EventKind, at: { t: number; bt: number; et: number }, auto: boolean): RoastEvent {
  const event: RoastEvent = { kind, t: at.t, bt: at.bt, et: at.et, auto };
  live.events = live.events.filter((e) => e.kind !== kind);
  live.events.push(event);
  live.events.sort((a, b) => a.t - b.t);
  return event;
}

function rateOfRise(t: number, bt: number): number | null {
  if (!live.events.some((e) => e.kind === 'turning_point')) return null;
  const pts = live.samples.filter((s) => s.t >= t - 30).map((s) => [s.t, s.bt]);
  pts.push([t, bt]);
  if (pts.length < 3) return null;
  const n = pts.length;
  const mx = pts.reduce((s, p) => s + p[0], 0) / n;
  const my = pts.reduce((s, p) => s + p[1], 0) / n;
  const sxx = pts.reduce((s, p) => s + (p[0] - mx) ** 2, 0);
  if (sxx === 0) return null;
  const sxy = pts.reduce((s, p) => s + (p[0] - mx) * (p[1] - my), 0);
  return round1((sxy / sxx) * 60);
}

function trackTurningPoint(t: number, reading: Reading): void {
  if (live.events.some((e) => e.kind === 'turning_point')) return;
  if (!live.lowest || reading.bt < live.lowest.bt) live.lowest = { t, bt: reading.bt, et: reading.et };
  if (t > 20 && live.lowest.t >= 10 && reading.bt > live.lowest.bt + 1) addEvent('turning_point', live.lowest, true);
}

function record(t: number, reading: Reading): Sample {
  const sample: Sample = {
    t,
    bt: reading.bt,
    et: reading.et,
    ror: rateOfRise(t, reading.bt),
    power: live.power,
    airflow: live.airflow,
    drum: live.drum,
  };
  live.samples.push(sample);
  return sample;
}

const lastSample = (): Sample | undefined => live.samples[live.samples.length - 1];

function dropNow(): void {
  const at = lastSample();
  if (at) addEvent('drop', at, false);
  live.phase = 'done';
  live.sim.drop();
}

export function tick(): Tick {
  let applied: PlanOp | null = null;
  const plan = live.ctx.plan;
  if (live.phase === 'roasting' && live.autoFollow && plan) {
    const due = plan.ops.map((op, i) => [op, i] as const).filter(([op]) => op.t <= elapsed() + 1).pop();
    if (due && due[1] !== live.lastOp && due[0].power > 0) {
      live.lastOp = due[1];
      applyOp(due[0]);
      applied = due[0];
    }
  }
  live.clock += 1;
  const reading = readOnce();
  live.reading = reading;
  let sample: Sample | null = null;
  const cues: CueKind[] = [];
  let dropped = false;
  if (live.phase === 'roasting') {
    const t = elapsed();
    trackTurningPoint(t, reading);
    sample = record(t, reading);
    for (const cue of pendingCues) {
      const kind: EventKind = cue === 'yellowing' ? 'yellow' : 'first_crack';
      if (live.autoMark && !live.events.some((e) => e.kind === kind)) addEvent(kind, sample, true);
      else cues.push(cue);
    }
    if (live.autoFollow && plan) {
      const cracked = live.events.some((e) => e.kind === 'first_crack');
      if ((cracked && reading.bt >= plan.drop.bt) || t >= plan.drop.t + 90) {
        dropNow();
        dropped = true;
      }
    }
  }
  const out: Tick = {
    phase: live.phase,
    t: roastTime(),
    reading,
    sample: live.phase === 'roasting' || dropped ? sample : null,
    events: structuredClone(live.events),
    cues,
    power: live.power,
    airflow: live.airflow,
    drum: live.drum,
    applied_op: applied,
    dropped,
    error: null,
  };
  emit('roast://tick', out);
  if (dropped) emit('roast://saved', saveFinished());
  return out;
}

// Saved once: a second call gives the same id.
export function saveFinished(): string {
  if (live.savedId) return live.savedId;
  const plan = live.ctx.plan;
  const roast: RoastRecord = {
    id: newId('roast'),
    number: db.roasts.length + 1,
    bean_id: live.ctx.bean_id,
    plan_id: live.ctx.plan_id,
    created_at: new Date().toISOString(),
    batch_g: live.ctx.batch_g,
    flavor: live.ctx.flavor ?? null,
    plan: plan ? structuredClone(plan) : null,
    device: '模拟器',
    samples: structuredClone(live.samples),
    events: structuredClone(live.events),
    controls: structuredClone(live.controls),
    summary: summarize(live.samples, live.events, plan),
    cupping: null,
    calibration: null,
    outcome: null,
    source: null,
  };
  db.roasts.push(roast);
  deductRoast(roast);
  live.savedId = roast.id;
  return roast.id;
}

function clearRecords(): void {
  live.samples = [];
  live.events = [];
  live.controls = [];
  live.lowest = null;
  live.lastOp = null;
  live.savedId = null;
}

export function preheat(planId: string | null, beanId: string | null, batchG: number | null): Snapshot {
  if (live.phase === 'roasting') fail('正在烘焙中，先出豆或放弃这一锅');
  const record = planId ? db.plans.find((p) => p.id === planId) ?? fail('没有这个方案') : null;
  const bean = beanById(record?.bean_id ?? beanId);
  const lot = bean ? currentLot(bean.id) : null;
  const density = lot?.density ?? bean?.info.density ?? null;
  const moisture = lot?.moisture ?? bean?.info.moisture ?? null;
  live.ctx = record
    ? { bean_id: record.bean_id, plan_id: record.id, plan: structuredClone(record.plan), batch_g: record.batch_g, flavor: record.flavor, density, moisture }
    : { bean_id: bean?.id ?? null, plan_id: null, plan: null, batch_g: batchG ?? db.machine.default_batch_g, flavor: null, density, moisture };
  live.sim = new SimRoaster({ batchG: live.ctx.batch_g, heatBias: db.machine.sim_heat_bias, density: density ?? 720, moisture: moisture ?? 11 });
  live.sim.target = live.ctx.plan?.charge_temp ?? 200;
  live.phase = 'preheat';
  clearRecords();
  live.drum = db.machine.drum.enabled ? (live.drum ?? db.machine.drum.usual) : null;
  const first = live.ctx.plan?.ops[0];
  if (first) {
    applyOp(first);
    live.lastOp = 0;
  }
  return snapshot();
}

export function charge(): Snapshot {
  if (live.phase !== 'preheat' && live.phase !== 'idle') fail('只能在预热状态下入豆');
  const reading = live.reading ?? readOnce();
  live.reading = reading;
  live.phase = 'roasting';
  live.chargeClock = live.clock;
  live.sim.charge(live.ctx.moisture ?? 11);
  clearRecords();
  record(0, reading);
  live.controls.push({ t: 0, power: live.power, airflow: live.airflow, drum: live.drum, source: 'start' });
  addEvent('charge', { t: 0, bt: reading.bt, et: reading.et }, false);
  return snapshot();
}

export function mark(kind: MarkKind | string): Snapshot {
  if (live.phase !== 'roasting') fail('只有在烘焙中才能标记事件');
  const at = lastSample() ?? fail('只有在烘焙中才能标记事件');
  addEvent(kind as EventKind, at, false);
  return snapshot();
}

export function unmark(kind: string): Snapshot {
  live.events = live.events.filter((e) => e.kind !== kind);
  return snapshot();
}

export function drop(): string {
  if (live.phase !== 'roasting') fail('还没有入豆');
  dropNow();
  const id = saveFinished();
  emit('roast://saved', id);
  return id;
}

export function abort(): Snapshot {
  live.phase = 'preheat';
  clearRecords();
  live.sim.drop();
  return snapshot();
}

export function options(speed: number | null, autoFollow: boolean | null, autoMark: boolean | null): Snapshot {
  if (speed !== null && speed > 0) live.speed = clamp(speed, 1, 20);
  if (autoFollow !== null) live.autoFollow = autoFollow;
  if (autoMark !== null) live.autoMark = autoMark;
  return snapshot();
}

// The roaster runs for the life of the page; a new speed counts from the
// next second on.
let timer: ReturnType<typeof setTimeout> | undefined;
export function startRoaster(): void {
  if (timer !== undefined) return;
  // The roaster was on before the page looked: there is a reading at once.
  live.reading = readOnce();
  const next = () => {
    timer = setTimeout(() => {
      tick();
      next();
    }, 1000 / live.speed);
  };
  next();
}
