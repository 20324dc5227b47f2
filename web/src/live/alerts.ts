// Roast-time alerts: a plan step coming up or due, first crack near, drop
// near. Each fires at most once per roast; the caller owns the set of keys
// already fired and empties it whenever the roast is not running.
import type { AlertParams, Phase, Plan, PlanOp, RoastEvent, Snapshot } from '../api/types';
import { drumScale, formatControl, formatDrum, formatTempShort } from '../format';
import { translate } from '../i18n';
import { currentLiveParams } from './params';

export type AlertKind = 'op_soon' | 'op_now' | 'fc_near' | 'drop_near';

export interface RoastAlert {
  key: string;
  kind: AlertKind;
  text: string;
  /**
   * The kinds of alert still showing that this one makes stale: a step due
   * now ends its own countdown, which beside it would name the same step
   * twice, the countdown frozen at the seconds it had (at 16× the two come
   * within a second of each other).
   */
  ends: AlertKind[];
}

export interface AlertContext {
  phase: Phase | string | null | undefined;
  plan: Plan | null | undefined;
  t: number | null | undefined;
  bt: number | null | undefined;
  events: readonly RoastEvent[];
  autoFollow: boolean;
}

export type FiredSet = Set<string>;

function stepText(op: PlanOp): string {
  let text = translate('火力 {0} · 风门 {1}', formatControl('power', op.power), formatControl('airflow', op.airflow));
  if (op.drum != null && drumScale().enabled) text += translate(' · 转速 {0}', formatDrum(op.drum));
  return text;
}

// Whether the countdown last shown is this step's: none of a later step's
// came after it.
function ownCountdownShown(n: number, ops: readonly PlanOp[], fired: FiredSet): boolean {
  return fired.has(`soon:${n}`) && !ops.some((_, m) => m > n && fired.has(`soon:${m}`));
}

function stepAlerts(ops: readonly PlanOp[], t: number, p: AlertParams, fired: FiredSet): RoastAlert[] {
  const out: RoastAlert[] = [];
  ops.forEach((op, n) => {
    if (n < 1 || !(op.power > 0)) return;
    const soon = `soon:${n}`;
    const now = `now:${n}`;
    if (op.t <= t && t < op.t + p.op_late) {
      if (fired.has(now)) return;
      const ends: AlertKind[] = ownCountdownShown(n, ops, fired) ? ['op_soon'] : [];
      // Once the step is due its "soon" is over, fired or not.
      fired.add(soon);
      fired.add(now);
      out.push({ key: now, kind: 'op_now', text: translate('现在调：{0}', stepText(op)), ends });
    } else if (op.t - p.op_lead <= t && t < op.t) {
      if (fired.has(soon)) return;
      fired.add(soon);
      const seconds = Math.max(1, Math.round(op.t - t));
      out.push({ key: soon, kind: 'op_soon', text: translate('{0} 秒后调：{1}', seconds, stepText(op)), ends: [] });
    }
  });
  return out;
}

function milestoneAlert(plan: Plan, t: number, bt: number, events: readonly RoastEvent[], p: AlertParams, fired: FiredSet): RoastAlert | null {
  if (!events.some((e) => e.kind === 'turning_point')) return null;
  const crackMarked = events.some((e) => e.kind === 'first_crack');
  if (!crackMarked) {
    if (fired.has('fc_near') || bt < plan.first_crack.bt - p.fc_near) return null;
    fired.add('fc_near');
    return {
      key: 'fc_near',
      kind: 'fc_near',
      ends: [],
      text: translate('快到一爆温度了（方案 {0}），留意爆声', formatTempShort(plan.first_crack.bt, 0)),
    };
  }
  if (fired.has('drop_near')) return null;
  if (bt < plan.drop.bt - p.drop_near_bt && t < plan.drop.t - p.drop_near_t) return null;
  fired.add('drop_near');
  return {
    key: 'drop_near',
    kind: 'drop_near',
    ends: [],
    text: translate('快到出豆点了（方案 {0}），准备出豆', formatTempShort(plan.drop.bt, 0)),
  };
}

/** The alerts that fire now; their keys are added to `fired`. */
export function roastAlerts(
  ctx: AlertContext,
  fired: FiredSet,
  params: AlertParams = currentLiveParams().alerts,
): RoastAlert[] {
  const { phase, plan, t, bt, events, autoFollow } = ctx;
  if (phase !== 'roasting' || t == null || !Number.isFinite(t) || !plan) return [];
  const out = autoFollow ? [] : stepAlerts(plan.ops, t, params, fired);
  if (bt != null && Number.isFinite(bt)) {
    const milestone = milestoneAlert(plan, t, bt, events, params, fired);
    if (milestone) out.push(milestone);
  }
  return out;
}

/**
 * The watcher's step for one snapshot: outside a running roast the fired set
 * is emptied, so no alert carries over into the next roast.
 */
export function alertsForSnapshot(
  snapshot: Snapshot,
  fired: FiredSet,
  params: AlertParams = currentLiveParams().alerts,
): RoastAlert[] {
  if (snapshot.phase !== 'roasting') {
    fired.clear();
    return [];
  }
  const last = snapshot.samples.length > 0 ? snapshot.samples[snapshot.samples.length - 1] : undefined;
  return roastAlerts(
    {
      phase: snapshot.phase,
      plan: snapshot.ctx.plan,
      t: snapshot.t,
      bt: last?.bt,
      events: snapshot.events,
      autoFollow: snapshot.auto_follow,
    },
    fired,
    params,
  );
}

/** Lost-link tones: "lost" when the reading goes away mid-roast, "back" when it returns. */
export function linkToneFor(
  wasLost: boolean,
  phase: Phase | string | null | undefined,
  error: string | null | undefined,
): { lost: boolean; cue: 'lost' | 'back' | null } {
  const lost = phase === 'roasting' && !!error;
  if (lost && !wasLost) return { lost, cue: 'lost' };
  if (!lost && wasLost && phase === 'roasting') return { lost, cue: 'back' };
  return { lost, cue: null };
}
