// The quick checks of a plan being edited by hand. The back end checks the
// plan again when it is saved; these only catch what the fields show.
import type { Plan } from '../api/types';

type Translate = (text: string, ...values: unknown[]) => string;

/** Neighbouring milestones must be more than this many seconds apart. */
const MIN_GAP_S = 20;
const MIN_DEV_S = 30;
const MAX_DEV_S = 300;

export function planChecks(translate: Translate, plan: Plan): string[] {
  const points = [plan.tp, plan.yellow, plan.first_crack, plan.drop];
  const messages: string[] = [];
  const pairs = points.slice(1).map((point, i) => [points[i], point] as const);
  if (pairs.some(([before, after]) => !(after.t - before.t > MIN_GAP_S))) {
    messages.push(translate('时间顺序要是 回温点 < 转黄 < 一爆 < 出豆，相邻至少 20 秒'));
  }
  if (pairs.some(([before, after]) => !(after.bt > before.bt))) {
    messages.push(translate('温度要逐点升高'));
  }
  if (!(plan.tp.bt < plan.charge_temp)) {
    messages.push(translate('回温点温度要低于入豆温'));
  }
  const development = plan.drop.t - plan.first_crack.t;
  if (!(development >= MIN_DEV_S && development <= MAX_DEV_S)) {
    messages.push(translate('发展时间要在 30 秒到 5 分钟之间'));
  }
  return messages;
}
