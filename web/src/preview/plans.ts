// Plan versions: the rule plan with the bean's calibration applied, hand
// edits, and the drift between a plan's lot and the bean's current one.
import type {
  Bean,
  CalKind,
  CalKindInfo,
  CalOffsets,
  FlavorStyle,
  GeneratePlanReq,
  Plan,
  PlanDrift,
  PlanDriftChange,
  PlanRecord,
} from '../api/types';
import { CAL_KINDS } from '../api/types';
import { labelMaps } from '../format/labels';
import { simulateAi } from './aiSim';
import { fitDrum, rulePlan } from './rulePlan';
import { beanById, db } from './state';
import { currentLot } from './stock';
import { ageDays, clamp, fail, newId, round1 } from './util';

const { calKindLabels } = labelMaps((t) => t);

const TARGETS: CalKind[] = ['charge_temp', 'drying_time', 'maillard_time', 'dev_time', 'drop_temp'];
const MAX_STEP: Record<CalKind, number> = {
  charge_temp: 8,
  drying_time: 40,
  maillard_time: 45,
  dev_time: 45,
  drop_temp: 4,
  power_drying: 15,
  power_maillard: 15,
  power_dev: 15,
  airflow_drying: 20,
  airflow_maillard: 20,
  airflow_dev: 20,
  drum: 4,
};

export function planValue(plan: Plan, kind: CalKind): number {
  const phaseOp = (from: number, to: number) => plan.ops.find((op) => op.t >= from && op.t < to) ?? plan.ops[0];
  const maillardEnd = plan.first_crack.t - 45;
  switch (kind) {
    case 'charge_temp':
      return plan.charge_temp;
    case 'drying_time':
      return plan.yellow.t;
    case 'maillard_time':
      return plan.first_crack.t - plan.yellow.t;
    case 'dev_time':
      return plan.drop.t - plan.first_crack.t;
    case 'drop_temp':
      return plan.drop.bt;
    case 'power_drying':
      return phaseOp(0, plan.yellow.t)?.power ?? 0;
    case 'power_maillard':
      return phaseOp(plan.yellow.t, maillardEnd)?.power ?? 0;
    case 'power_dev':
      return phaseOp(maillardEnd, Infinity)?.power ?? 0;
    case 'airflow_drying':
      return phaseOp(0, plan.yellow.t)?.airflow ?? 0;
    case 'airflow_maillard':
      return phaseOp(plan.yellow.t, maillardEnd)?.airflow ?? 0;
    case 'airflow_dev':
      return phaseOp(maillardEnd, Infinity)?.airflow ?? 0;
    case 'drum':
      return plan.ops[0]?.drum ?? db.machine.drum.usual;
  }
}

export function calKinds(plan: Plan | null): CalKindInfo[] {
  const drum = db.machine.drum;
  return CAL_KINDS.filter((k) => k !== 'drum' || drum.enabled).map((kind) => ({
    kind,
    label: calKindLabels[kind].label,
    unit: kind === 'drum' ? drum.unit : calKindLabels[kind].unit,
    current: plan ? round1(planValue(plan, kind)) : 0,
    max_step: kind === 'drum' ? Math.min(4 * drum.step, drum.max) : MAX_STEP[kind],
    is_target: TARGETS.includes(kind),
    default_scope: TARGETS.includes(kind) ? 'bean' : 'machine',
  }));
}

// Moves every step time by the piecewise-linear map from the old points to the new.
function remap(t: number, from: number[], to: number[]): number {
  for (let i = 1; i < from.length; i++)
    if (t <= from[i]) return round1(to[i - 1] + ((to[i] - to[i - 1]) * (t - from[i - 1])) / Math.max(1e-9, from[i] - from[i - 1]));
  return round1(t - from[from.length - 1] + to[to.length - 1]);
}

function phaseOf(plan: Plan, t: number): 'drying' | 'maillard' | 'dev' {
  if (t < plan.yellow.t) return 'drying';
  return t < plan.first_crack.t - 45 ? 'maillard' : 'dev';
}

export function calibrated(base: Plan, bean: Bean, style: FlavorStyle): { plan: Plan; notes: string[] } {
  const plan = structuredClone(base);
  const cal = bean.calibration;
  const targets: CalOffsets = { ...cal.targets };
  const notes: string[] = [];
  if (cal.flavor && cal.flavor !== style && (targets.dev_time !== undefined || targets.drop_temp !== undefined)) {
    delete targets.dev_time;
    delete targets.drop_temp;
    notes.push(`校准是按「${cal.flavor}」风味做的，这次没有用发展时间和出豆温`);
  }
  if (targets.charge_temp !== undefined) {
    plan.charge_temp = round1(targets.charge_temp);
    plan.applied.push('入豆温（本豆校准）');
  }
  const from = [0, plan.tp.t, plan.yellow.t, plan.first_crack.t, plan.drop.t];
  const drying = Math.max(plan.tp.t + 30, targets.drying_time ?? plan.yellow.t);
  const maillard = Math.max(60, targets.maillard_time ?? plan.first_crack.t - plan.yellow.t);
  const dev = Math.max(30, targets.dev_time ?? plan.drop.t - plan.first_crack.t);
  const to = [0, plan.tp.t, drying, drying + maillard, drying + maillard + dev];
  if (to.some((v, i) => v !== from[i])) {
    plan.ops = plan.ops.map((op) => ({ ...op, t: remap(op.t, from, to) }));
    plan.yellow.t = to[2];
    plan.first_crack.t = to[3];
    plan.drop.t = to[4];
    for (const k of ['drying_time', 'maillard_time', 'dev_time'] as const)
      if (targets[k] !== undefined) plan.applied.push(`${calKindLabels[k].label}（本豆校准）`);
  }
  if (targets.drop_temp !== undefined) {
    plan.drop.bt = Math.max(plan.first_crack.bt + 1, round1(targets.drop_temp));
    plan.applied.push('出豆温（本豆校准）');
  }
  const offset = (kind: CalKind) => (cal.bean_offsets[kind] ?? 0) + (db.machineOffsets[kind] ?? 0);
  plan.ops = plan.ops.map((op) => {
    const phase = phaseOf(plan, op.t);
    const power = offset(`power_${phase}` as CalKind);
    const airflow = offset(`airflow_${phase}` as CalKind);
    const drum = offset('drum');
    return {
      ...op,
      power: clamp(op.power + power, 5, 100),
      airflow: clamp(op.airflow + airflow, 0, 100),
      drum: typeof op.drum === 'number' ? Math.max(0, op.drum + drum) : op.drum,
    };
  });
  for (const kind of CAL_KINDS.filter((k) => !TARGETS.includes(k) && offset(k) !== 0))
    plan.applied.push(`${calKindLabels[kind].label}${db.machineOffsets[kind] ? '（本机校正）' : '（本豆校准）'}`);
  if (plan.applied.length) plan.source = 'calibrated';
  return { plan, notes };
}

function nextVersion(beanId: string): number {
  return db.plans.filter((p) => p.bean_id === beanId).reduce((v, p) => Math.max(v, p.version), 0) + 1;
}

function lotOfBean(bean: Bean) {
  const lot = currentLot(bean.id);
  return lot
    ? { lot_id: lot.id, label: lot.label, received_on: lot.received_on, moisture: lot.moisture, density: lot.density }
    : null;
}

export async function generatePlan(req: GeneratePlanReq): Promise<PlanRecord> {
  const bean = beanById(req.bean_id) ?? fail('没有这个豆子');
  if (req.mode === 'ai') await simulateAi(req.request_id, 12, 160, true);
  const density = currentLot(bean.id)?.density ?? bean.info.density ?? null;
  const base = fitDrum(rulePlan(req.flavor.style, req.batch_g, density, bean.info.process), db.machine.drum);
  const { plan, notes } = calibrated(base, bean, req.flavor.style);
  if (req.mode === 'ai') {
    plan.source = 'ai';
    plan.model = db.ai.model;
    plan.rationale.unshift('（预览模式：这是规则方案，没有真正调用 AI）');
  }
  const previous = db.plans.filter((p) => p.bean_id === bean.id).pop();
  const drift = previous ? planDrift(previous.id) : null;
  if (drift) notes.push(`生豆批次有变化：${drift.changes.map((c) => c.kind).join('、')}`);
  const record: PlanRecord = {
    id: newId('plan'),
    bean_id: bean.id,
    version: nextVersion(bean.id),
    created_at: new Date().toISOString(),
    flavor: req.flavor,
    batch_g: req.batch_g,
    base_plan: base,
    plan: fitDrum(plan, db.machine.drum),
    note: notes.join('；'),
    lot: lotOfBean(bean),
  };
  db.plans.push(record);
  return structuredClone(record);
}

export function savePlan(id: string, plan: Plan): PlanRecord {
  const old = getPlan(id);
  const record: PlanRecord = {
    ...old,
    id: newId('plan'),
    version: nextVersion(old.bean_id),
    created_at: new Date().toISOString(),
    plan: fitDrum(plan, db.machine.drum),
    note: old.note.includes('人工修改') ? old.note : '人工修改',
  };
  db.plans.push(record);
  return structuredClone(record);
}

export function getPlan(id: string): PlanRecord {
  return structuredClone(db.plans.find((p) => p.id === id) ?? fail('没有这个方案'));
}

export function planDrift(planId: string): PlanDrift | null {
  const record = getPlan(planId);
  const bean = beanById(record.bean_id);
  const lot = bean ? currentLot(bean.id) : null;
  if (!record.lot || !lot) return null;
  const changes: PlanDriftChange[] = [];
  if (record.lot.lot_id !== lot.id) changes.push({ kind: 'lot', from: record.lot.label, to: lot.label });
  const was = record.lot;
  if (was.moisture != null && lot.moisture != null && Math.abs(was.moisture - lot.moisture) >= 0.8)
    changes.push({ kind: 'moisture', from: was.moisture, to: lot.moisture });
  if (was.density != null && lot.density != null && Math.abs(was.density - lot.density) >= 25)
    changes.push({ kind: 'density', from: was.density, to: lot.density });
  if (was.received_on) {
    const before = ageDays(was.received_on);
    const now = ageDays(lot.received_on);
    if ((now > 180) !== (before > 180) || before - now >= 120) changes.push({ kind: 'age', from: before, to: now });
  }
  return changes.length ? { plan_id: planId, changes } : null;
}
