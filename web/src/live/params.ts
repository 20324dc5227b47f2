// The live thresholds. A content pack may change them on the back end; the
// same values are built in here so coaching works when the command fails.
import { backendApi } from '../api';
import type { AlertParams, HintParams, LiveParams } from '../api/types';

export const BUILTIN_LIVE_PARAMS: Readonly<{ alerts: Readonly<AlertParams>; hints: Readonly<HintParams> }> = {
  alerts: { op_lead: 10, op_late: 15, fc_near: 3, drop_near_bt: 2, drop_near_t: 15 },
  hints: {
    band: 3,
    ror_gap: 1.5,
    plan_ror_after_tp: 15,
    ahead_after_tp: 20,
    dev_after_fc: 20,
    flick_window: 20,
    flick_samples: 5,
    flick_rise: 1,
    low_ror: 2.5,
  },
};

function finiteOr(value: unknown, fallback: number): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : fallback;
}

function mergeGroup<T extends object>(builtin: Readonly<T>, reply: unknown): T {
  const given = typeof reply === 'object' && reply !== null ? (reply as Record<string, unknown>) : {};
  const out = { ...builtin } as Record<string, number>;
  for (const key of Object.keys(builtin)) out[key] = finiteOr(given[key], out[key]);
  return out as T;
}

/**
 * The thresholds a live_params reply gives: each known key takes the reply's
 * value when it is a finite number, its built-in value otherwise.
 */
export function liveParamsFrom(reply: unknown): LiveParams {
  const r = typeof reply === 'object' && reply !== null ? (reply as Record<string, unknown>) : {};
  return {
    alerts: mergeGroup(BUILTIN_LIVE_PARAMS.alerts, r.alerts),
    hints: mergeGroup(BUILTIN_LIVE_PARAMS.hints, r.hints),
  };
}

// The one set every computation reads when it runs; replaced whole by each
// successful load.
let current: LiveParams = liveParamsFrom(null);

export function currentLiveParams(): LiveParams {
  return current;
}

/** Reads live_params; a failure leaves the thresholds as they are. */
export async function loadLiveParams(): Promise<void> {
  try {
    current = liveParamsFrom(await backendApi.liveParams());
  } catch {
    // The built-in or previous values stay; nothing to tell the user.
  }
}
