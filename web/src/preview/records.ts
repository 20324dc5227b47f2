// Beans, stored roasts and their calibration, log import and export.
import type {
  Bean,
  BeanDetail,
  BeanInfo,
  CalChange,
  ControlChange,
  CalKind,
  CalProposal,
  CalResult,
  Cupping,
  ImportReport,
  Outcome,
  RoastEvent,
  RoastRecord,
  RoastRow,
  Sample,
} from '../api/types';
import { requireKey, simulateAi } from './aiSim';
import { SimRoaster } from './simulator';
import { calKinds, calibrated, planValue } from './plans';
import { addBean, archived, beanById, db } from './state';
import { deductRoast, putRoastedLot, refreshBean, returnRoastStock, setBeanStock } from './stock';
import { summarize } from './summary';
import { formatClock, weightLossPct } from '../format/time';
import { clamp, fail, isoAt, newId, round1 } from './util';

export function listBeans(): Bean[] {
  return db.beans.filter((b) => !archived.has(b.id)).map((b) => structuredClone(refreshBean(b)));
}

export function saveBean(id: string | null, info: BeanInfo): Bean {
  if (!info?.name?.trim()) fail('豆子名字不能为空');
  if (info.density != null && (info.density < 400 || info.density > 1000)) fail('密度填 g/L，一般在 600 到 850 之间');
  if (info.moisture != null && (info.moisture < 5 || info.moisture > 20)) fail('含水率填百分比，一般在 9% 到 13% 之间');
  let bean = id ? beanById(id) : undefined;
  if (id && !bean) fail('没有这个豆子');
  if (!bean) {
    bean = addBean(info, 0);
  } else {
    bean.info = { ...info, name: info.name.trim() };
    bean.updated_at = new Date().toISOString();
  }
  return structuredClone(refreshBean(bean));
}

export function beanOf(id: string): Bean {
  return beanById(id) ?? fail('没有这个豆子');
}

export function beanDetail(id: string): BeanDetail {
  const bean = beanOf(id);
  return {
    bean: structuredClone(refreshBean(bean)),
    plans: structuredClone(db.plans.filter((p) => p.bean_id === id)).reverse(),
    roasts: listRoasts(id),
    machine_offsets: { ...db.machineOffsets },
  };
}

export function setStock(id: string, stockG: number | null): Bean {
  setBeanStock(beanOf(id).id, stockG);
  return structuredClone(refreshBean(beanOf(id)));
}

export function setPrice(id: string, price: number | null): Bean {
  const bean = beanOf(id);
  bean.green_price = price;
  return structuredClone(refreshBean(bean));
}

const lossPct = (r: RoastRecord): number | null => weightLossPct(r.batch_g, r.outcome?.roasted_g);

function rowOf(r: RoastRecord): RoastRow {
  const bean = beanById(r.bean_id);
  return {
    id: r.id,
    number: r.number,
    bean_id: r.bean_id,
    bean_name: bean?.info.name ?? null,
    created_at: r.created_at,
    batch_g: r.batch_g,
    flavor: r.flavor,
    plan_version: db.plans.find((p) => p.id === r.plan_id)?.version ?? null,
    summary: r.summary,
    has_cupping: r.cupping !== null,
    calibration_state: r.calibration?.state ?? null,
    score: r.cupping?.overall ?? null,
    label: r.source?.label ?? null,
    folder: r.source?.folder ?? null,
    imported: r.source !== null,
    adjusted: r.source?.notes ?? [],
    doubts: r.source ? doubtsOf(r) : [],
    weight_loss_pct: lossPct(r),
    color_ground: r.outcome?.color_ground ?? null,
  };
}

export function listRoasts(beanId: string | null): RoastRow[] {
  return db.roasts
    .filter((r) => !beanId || r.bean_id === beanId)
    .map(rowOf)
    .sort((a, b) => b.created_at.localeCompare(a.created_at));
}

// What makes an imported log doubtful as data.
export function doubtsOf(r: RoastRecord): string[] {
  const s = r.summary;
  const out: string[] = [];
  const charge = r.events.find((e) => e.kind === 'charge')?.t ?? 0;
  const drop = s.drop?.t ?? s.total_time;
  if (r.events.some((e) => e.t < charge || e.t > drop)) out.push('有事件在入豆之前或出豆之后');
  if (s.yellow && s.first_crack && s.yellow.t > s.first_crack.t) out.push('转黄在一爆之后');
  if (s.first_crack && s.first_crack.t < 180) out.push('一爆早于 3:00');
  if (s.first_crack && (s.first_crack.bt < 165 || s.first_crack.bt > 235)) out.push('一爆温度不在 165–235°C 之间');
  if (s.first_crack && s.drop && s.drop.bt <= s.first_crack.bt - 3) out.push('出豆温比一爆温度低 3°C 以上');
  if ((s.dev_time ?? 0) > 300 || (s.dtr ?? 0) > 35) out.push('发展时间超过 300 秒或 35%');
  if (s.total_time > 1800) out.push('总时长超过 30 分钟');
  return out;
}

export function roastOf(id: string): RoastRecord {
  return db.roasts.find((r) => r.id === id) ?? fail('没有这一锅');
}

export function getRoast(id: string): RoastRecord {
  const r = structuredClone(roastOf(id));
  if (r.source) r.source.doubts = doubtsOf(r);
  return r;
}

export function saveCupping(id: string, cupping: Cupping): void {
  roastOf(id).cupping = cupping;
}

export function deleteRoast(id: string): void {
  roastOf(id);
  returnRoastStock(id);
  db.roasts = db.roasts.filter((r) => r.id !== id);
}

export function saveOutcome(id: string, outcome: Outcome): RoastRecord {
  const r = roastOf(id);
  if (outcome.roasted_g != null && r.batch_g != null && outcome.roasted_g > r.batch_g)
    fail(`熟豆 ${outcome.roasted_g} g 比生豆 ${r.batch_g} g 还重，检查一下数字。`);
  r.outcome = outcome;
  if (outcome.roasted_g && r.bean_id) putRoastedLot(r, outcome.roasted_g);
  return getRoast(id);
}

export function linkRoastBean(id: string, beanId: string | null): RoastRecord {
  const r = roastOf(id);
  if (r.plan_id) fail('按方案烘的这一锅已经有豆子了，不能改');
  if (r.calibration?.state === 'adopted') fail('这一锅的校准已经采纳，不能再换豆子');
  if (beanId) beanOf(beanId);
  returnRoastStock(id);
  r.bean_id = beanId;
  deductRoast(r);
  return getRoast(id);
}

// ---- calibration ----

function change(kind: CalKind, delta: number, from: number, reason: string, expected: string): CalChange {
  const target = ['charge_temp', 'drying_time', 'maillard_time', 'dev_time', 'drop_temp'].includes(kind);
  return { id: newId('chg'), kind, scope: target ? 'bean' : 'machine', delta, ai_delta: delta, from, reason, expected, origin: 'ai', enabled: true };
}

export async function calibrate(roastId: string, requestId: string): Promise<CalProposal> {
  const r = roastOf(roastId);
  if (!r.plan) fail('这一锅没有方案，AI 无法对照校准。可以手动添加校准项。');
  if (!r.cupping && !r.outcome?.notes) fail('先填杯测反馈，或者在「出豆后」写下这一锅的感受，再校准');
  requireKey();
  await simulateAi(requestId, 8, 180, false);
  const plan = r.plan;
  const issues = r.cupping?.issues ?? [];
  const changes: CalChange[] = [];
  const devLonger = (r.summary.dev_time ?? 0) - (plan.drop.t - plan.first_crack.t);
  if ((issues.includes('尖酸') || issues.includes('青草')) && devLonger <= 20)
    changes.push(change('dev_time', 15, planValue(plan, 'dev_time'), '酸感尖、带青草味，发展不足', '酸更柔和'));
  if (issues.includes('余韵短')) changes.push(change('drop_temp', 1, planValue(plan, 'drop_temp'), '余韵短', '余韵更长'));
  if (issues.includes('平淡')) changes.push(change('maillard_time', 20, planValue(plan, 'maillard_time'), '风味平淡', '甜感和层次更多'));
  const fcLate = r.summary.first_crack ? r.summary.first_crack.t - plan.first_crack.t : 0;
  if (fcLate > 15) changes.push(change('power_maillard', 5, planValue(plan, 'power_maillard'), `一爆晚了 ${Math.round(fcLate)} 秒`, '一爆回到计划时间'));
  const proposal: CalProposal = {
    state: 'proposed',
    diagnosis: changes.length ? '根据杯测和曲线，建议做下面几项小调整。' : '这一锅和方案很接近，暂时不用调整。',
    effects: [],
    changes: changes.slice(0, 2),
    deferred: changes.slice(2),
    notes: ['（预览模式的示例，没有真正调用 AI）'],
    model: db.ai.model,
    ms: 1830,
    adopted_at: null,
    next_plan_id: null,
  };
  r.calibration = proposal;
  return structuredClone(proposal);
}

export function saveCalibration(roastId: string, proposal: CalProposal): CalProposal {
  roastOf(roastId).calibration = proposal;
  return structuredClone(proposal);
}

export function adoptCalibration(roastId: string, proposal: CalProposal): CalResult {
  const r = roastOf(roastId);
  const bean = beanOf(r.bean_id ?? fail('这一锅没有对应的豆子'));
  const base = db.plans.find((p) => p.id === r.plan_id) ?? fail('这一锅没有方案，AI 无法对照校准。可以手动添加校准项。');
  const used = proposal.changes.filter((c) => c.enabled && c.delta !== 0);
  for (const c of used) {
    if (c.scope === 'bean' && ['charge_temp', 'drying_time', 'maillard_time', 'dev_time', 'drop_temp'].includes(c.kind)) {
      bean.calibration.targets[c.kind] = round1((bean.calibration.targets[c.kind] ?? c.from) + c.delta);
    } else if (c.scope === 'bean') {
      bean.calibration.bean_offsets[c.kind] = clamp((bean.calibration.bean_offsets[c.kind] ?? 0) + c.delta, -30, 30);
    } else {
      db.machineOffsets[c.kind] = clamp((db.machineOffsets[c.kind] ?? 0) + c.delta, -30, 30);
    }
  }
  bean.calibration.flavor = base.flavor.style;
  const { plan } = calibrated(base.base_plan, bean, base.flavor.style);
  const next = {
    ...structuredClone(base),
    id: newId('plan'),
    version: db.plans.filter((p) => p.bean_id === bean.id).reduce((v, p) => Math.max(v, p.version), 0) + 1,
    created_at: new Date().toISOString(),
    plan,
    note: `采纳 #${r.number} 的校准（${used.length} 项）`,
  };
  db.plans.push(next);
  const adopted: CalProposal = { ...proposal, state: 'adopted', adopted_at: new Date().toISOString(), next_plan_id: next.id };
  r.calibration = adopted;
  return { proposal: structuredClone(adopted), next_plan: structuredClone(next) };
}

export { calKinds };

// ---- import and export ----

const SAMPLE_LOGS = [
  { label: '耶加雪菲', folder: '2024 秋', file: 'yirga' },
  { label: '薇拉', folder: '2024 秋', file: 'huila' },
  { label: '肯尼亚 AA', folder: '2024 夏', file: 'kenya' },
  { label: '曼特宁', folder: '2024 夏', file: 'mandheling' },
  { label: '巴西 喜拉多', folder: '拼配', file: 'cerrado' },
];
const IMPORT_COUNT = 36;

// A whole simulated roast: charge at 200 °C, fixed controls, drop two
// minutes after first crack.
function simulatedRoast(): { samples: Sample[]; events: RoastEvent[]; controls: ControlChange[] } {
  const sim = new SimRoaster({ heatBias: 0.95 + Math.random() * 0.1 });
  for (let i = 0; i < 120; i++) sim.read();
  sim.power = 70;
  sim.charge(11);
  const samples: Sample[] = [];
  const events: RoastEvent[] = [];
  let crack: number | null = null;
  let lowest = { t: 0, bt: Infinity, et: 0 };
  for (let t = 0; t <= 1200; t++) {
    const r = t === 0 ? { bt: sim.probe, et: sim.env, cues: [] } : sim.read();
    const s: Sample = { t, bt: round1(r.bt), et: round1(r.et), ror: null, power: sim.power, airflow: sim.airflow };
    if (t >= 30) s.ror = round1((s.bt - samples[t - 30].bt) * 2);
    samples.push(s);
    if (t < 120 && s.bt < lowest.bt) lowest = { t, bt: s.bt, et: s.et };
    for (const cue of r.cues) {
      events.push({ kind: cue === 'yellowing' ? 'yellow' : 'first_crack', t, bt: s.bt, et: s.et });
      if (cue === 'first_crack') crack = t;
    }
    if (crack !== null && t >= crack + 100) {
      events.push({ kind: 'drop', t, bt: s.bt, et: s.et });
      break;
    }
  }
  events.unshift({ kind: 'charge', t: 0, bt: samples[0].bt, et: samples[0].et }, { kind: 'turning_point', ...lowest });
  events.sort((a, b) => a.t - b.t);
  return { samples, events, controls: [{ t: 0, power: 70, airflow: 30, source: 'artisan' }] };
}

export function importArtisan(): ImportReport {
  if (db.imported)
    return { imported: 0, duplicates: IMPORT_COUNT, linked: 0, failed: [], adjusted: [], doubtful: [], drum_filled: 0, from: null, to: null };
  db.imported = true;
  for (let i = 0; i < IMPORT_COUNT; i++) {
    const log = SAMPLE_LOGS[i % SAMPLE_LOGS.length];
    const roast = simulatedRoast();
    const notes: string[] = [];
    if (i === 7) {
      roast.events = roast.events.filter((e) => e.kind !== 'first_crack');
      notes.push('一爆标记在出豆之后，已去掉');
    }
    const record: RoastRecord = {
      id: newId('roast'),
      number: db.roasts.length + 1,
      bean_id: null,
      plan_id: null,
      created_at: isoAt(200 - i * 5),
      batch_g: 600,
      flavor: null,
      plan: null,
      device: 'Artisan',
      ...roast,
      summary: summarize(roast.samples, roast.events, null),
      cupping: i % 4 === 0 ? { scores: { acidity: 7.5, sweetness: 7, body: 7, finish: 7, clean: 7.5 }, liked: ['花香'], issues: [], text: '', overall: 82 + (i % 5) } : null,
      calibration: null,
      outcome: i % 3 !== 2 ? { roasted_g: 600 * (0.84 + Math.random() * 0.03), color_whole: null, color_ground: null, notes: '' } : null,
      source: { kind: 'artisan', uuid: newId('uuid'), file: `${log.file}-${i + 1}.alog`, folder: log.folder, label: log.label, notes },
    };
    if (record.outcome?.roasted_g) record.outcome.roasted_g = round1(record.outcome.roasted_g);
    db.roasts.push(record);
  }
  const dates = db.roasts.filter((r) => r.source).map((r) => r.created_at.slice(0, 10)).sort();
  return {
    imported: IMPORT_COUNT,
    duplicates: 0,
    linked: 0,
    failed: [{ file: 'broken.alog', reason: '文件读不出来：不是 Artisan 的记录格式' }],
    adjusted: [
      { file: `${SAMPLE_LOGS[2].file}-8.alog`, reason: '一爆标记在出豆之后，已去掉' },
      { file: `${SAMPLE_LOGS[0].file}-11.alog`, reason: '温度单位是 °F，已换算成 °C' },
    ],
    doubtful: [],
    drum_filled: 0,
    from: dates[0] ?? null,
    to: dates[dates.length - 1] ?? null,
  };
}

function download(name: string, content: string, type: string): string {
  const doc = globalThis.document;
  if (doc && typeof URL.createObjectURL === 'function') {
    const url = URL.createObjectURL(new Blob([content], { type }));
    const a = doc.createElement('a');
    a.href = url;
    a.download = name;
    a.click();
    setTimeout(() => URL.revokeObjectURL(url), 1000);
  }
  return `下载文件夹/${name}`;
}

export function exportRoast(id: string, format: string): string {
  const r = getRoast(id);
  if (format === 'json')
    return download(`roast-${r.number}.json`, JSON.stringify({ format: 'zadid-ize/roast', format_version: 1, roast: r }, null, 2), 'application/json');
  const lines = ['秒,时间,豆温 BT (°C),环境温 ET (°C),RoR (°C/分),火力 (%),风门 (%),事件'];
  const placed = new Map<number, string[]>();
  for (const e of r.events) {
    const at = r.samples.findIndex((s) => s.t >= e.t);
    if (at >= 0) placed.set(at, [...(placed.get(at) ?? []), e.kind]);
  }
  r.samples.forEach((s, i) =>
    lines.push([s.t, formatClock(s.t), s.bt, s.et, s.ror ?? '', s.power, s.airflow, (placed.get(i) ?? []).join(' ')].join(',')),
  );
  return download(`roast-${r.number}.csv`, `\ufeff${lines.join('\r\n')}\r\n`, 'text/csv');
}
