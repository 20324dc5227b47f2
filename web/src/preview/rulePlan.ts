// The built-in planner's rule plan, and the drum values of plan steps fitted
// to the machine.
import type { DrumSetting, FlavorStyle, Plan, PlanOp } from '../api/types';
import { clamp, round1, round2 } from './util';

const STYLES: Record<FlavorStyle, { dev: number; drop: number }> = {
  bright: { dev: 85, drop: 205 },
  balanced: { dev: 100, drop: 206.5 },
  sweet: { dev: 115, drop: 208 },
};

export function isNaturalProcess(process: string): boolean {
  return /日晒|natural|厌氧|anaerobic|蜜/i.test(process);
}

export function rulePlan(style: FlavorStyle, batchG: number, density: number | null, process: string): Plan {
  const flavor = STYLES[style] ?? STYLES.balanced;
  const natural = isNaturalProcess(process);
  const d = density ?? 720;
  const base = d >= 735 ? 204 : 198;
  const charge = round1(base + clamp(((batchG - 600) / 100) * 1.5, -6, 8));
  const fcT = 500 + (natural ? 15 : 0);
  const dropBt = flavor.drop - (natural ? 1 : 0);
  const ops: PlanOp[] = [
    { t: 0, power: 75, airflow: 30, note: '入豆，前段给足能量' },
    { t: 150, power: 70, airflow: 40, note: '脱水后段，稳住 RoR' },
    { t: 270, power: 60, airflow: 50, note: '转黄，进入梅纳阶段' },
    { t: 390 + (natural ? 9 : 0), power: 50, airflow: 60, note: '让 RoR 平稳下降' },
    { t: fcT - 30, power: 45, airflow: 70, note: '一爆前降火，防止冲温' },
    { t: fcT + 40, power: 40, airflow: 80, note: '发展阶段，避免 RoR 回升' },
  ];
  const rationale = [
    `密度 ${d} g/L、批量 ${batchG} g：入豆温 ${charge}°C`,
    `风味「${style}」：发展 ${flavor.dev} 秒，出豆温 ${dropBt}°C`,
  ];
  if (natural) rationale.push('日晒/厌氧类处理：梅纳期多 15 秒，出豆温低 1°C');
  return {
    charge_temp: charge,
    tp: { t: 70, bt: 96 },
    yellow: { t: 270, bt: 158 },
    first_crack: { t: fcT, bt: 196 },
    drop: { t: fcT + flavor.dev, bt: dropBt },
    ops,
    rationale,
    watch: ['一爆前 30 秒降火，防止 RoR 回升'],
    source: 'rules',
    model: null,
    applied: [],
  };
}

export function fitDrum(plan: Plan, drum: DrumSetting): Plan {
  if (!drum.enabled) return { ...plan, ops: plan.ops.map(({ drum: _drop, ...op }) => op) };
  let last = drum.usual;
  const step = drum.step > 0 ? drum.step : 1;
  const ops = plan.ops.map((op) => {
    if (typeof op.drum === 'number') last = op.drum;
    return { ...op, drum: round2(clamp(Math.round(last / step) * step, 0, drum.max)) };
  });
  return { ...plan, ops };
}
