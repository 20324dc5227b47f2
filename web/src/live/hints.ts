// The coaching line under the live chart: how the bean temperature and its
// rate of rise compare with the plan curve, and what to do about it.
import type { HintParams, Plan, RoastEvent, Sample } from '../api/types';
import type { PlanCurve } from '../charts/curve';
import { planTimeAt } from '../charts/curve';
import { formatDelta, formatSignedDelta, tempSuffix } from '../format';
import { translate } from '../i18n';
import { currentLiveParams } from './params';

export type HintLevel = 'ok' | 'warn' | 'info';

export interface Hint {
  level: HintLevel;
  text: string;
}

export interface HintResult {
  /** BT minus the planned BT at the same time, °C. */
  btDelta: number | null;
  /** Positive when the roast runs ahead of the plan, s. */
  aheadSec: number | null;
  /** °C/min. */
  planRor: number | null;
  hint: Hint | null;
}

const NOTHING: HintResult = { btDelta: null, aheadSec: null, planRor: null, hint: null };

function eventOf(events: readonly RoastEvent[], kind: RoastEvent['kind']): RoastEvent | undefined {
  return events.find((e) => e.kind === kind);
}

function isNumber(v: number | null | undefined): v is number {
  return typeof v === 'number' && Number.isFinite(v);
}

/** A RoR that climbs again during development (a "flick"). */
function flicks(samples: readonly Sample[], now: number, p: HintParams): boolean {
  let count = 0;
  let first: number | undefined;
  let last: number | undefined;
  for (let i = samples.length - 1; i >= 0; i--) {
    const s = samples[i];
    if (s.t < now - p.flick_window) break;
    if (!isNumber(s.ror)) continue;
    count++;
    last ??= s.ror;
    first = s.ror;
  }
  return count > p.flick_samples && last! - first! > p.flick_rise;
}

function developmentHint(samples: readonly Sample[], ror: number, now: number, p: HintParams): Hint | null {
  if (flicks(samples, now, p)) {
    return { level: 'warn', text: translate('发展阶段 RoR 在回升（flick），考虑降火或加大风门。') };
  }
  if (ror < p.low_ror) {
    return { level: 'warn', text: translate('RoR 只有 {0}，太低会烤平。可以准备出豆，或略加火。', formatDelta(ror)) };
  }
  return null;
}

function aheadText(seconds: number | null): string {
  return seconds === null ? '' : translate(' {0} 秒', Math.round(seconds));
}

function comparisonHint(btDelta: number, gap: number, aheadSec: number | null, p: HintParams): Hint {
  if (btDelta < -p.band && gap < -p.ror_gap) {
    const behind = aheadSec === null ? null : -aheadSec;
    return {
      level: 'warn',
      text: translate('比方案慢{0}，RoR 低 {1}。可以加火 5%。', aheadText(behind), formatDelta(-gap)),
    };
  }
  if (btDelta > p.band && gap > p.ror_gap) {
    return {
      level: 'warn',
      text: translate('比方案快{0}，RoR 高 {1}。可以降火 5%。', aheadText(aheadSec), formatDelta(gap)),
    };
  }
  if (Math.abs(btDelta) <= p.band) {
    return { level: 'ok', text: translate('跟住方案，偏差 {0}{1}。', formatSignedDelta(btDelta), tempSuffix) };
  }
  const trend = gap * btDelta < 0 ? translate('往回拉') : translate('接近方案');
  return {
    level: 'info',
    text: translate('偏离方案 {0}{1}，但 RoR 正在{2}，先观察。', formatSignedDelta(btDelta), tempSuffix, trend),
  };
}

export function liveHint(
  plan: Plan | null | undefined,
  curve: PlanCurve | null | undefined,
  samples: readonly Sample[],
  events: readonly RoastEvent[],
  params: HintParams = currentLiveParams().hints,
): HintResult {
  const s = samples.length > 0 ? samples[samples.length - 1] : undefined;
  if (!plan || !curve || !s) return NOTHING;
  const now = s.t;
  const btDelta = s.bt - curve.bt(now);
  const planRor = now >= plan.tp.t + params.plan_ror_after_tp ? curve.ror(now) : null;

  const tp = eventOf(events, 'turning_point');
  let aheadSec: number | null = null;
  if (tp && now > tp.t + params.ahead_after_tp) {
    const x = planTimeAt(curve, s.bt, now, plan);
    if (x !== undefined) aheadSec = x - now;
  }

  let hint: Hint | null = null;
  if (!tp) {
    hint = { level: 'info', text: translate('等待回温点。入豆后豆温先降后升，回温点会自动标记。') };
  } else if (isNumber(s.ror) && planRor !== null) {
    const gap = s.ror - planRor;
    const fc = eventOf(events, 'first_crack');
    if (fc && now > fc.t + params.dev_after_fc) hint = developmentHint(samples, s.ror, now, params);
    hint ??= comparisonHint(btDelta, gap, aheadSec, params);
  }
  return { btDelta, aheadSec, planRor, hint };
}
