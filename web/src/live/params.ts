// The live thresholds. A content pack may change them on the back end; the
// same values are built in (paramsBuiltin.ts) so coaching works when the
// command fails.
import { backendApi } from '../api';
import type { LiveParams } from '../api/types';
import { BUILTIN_LIVE_PARAMS } from './paramsBuiltin';

export { BUILTIN_LIVE_PARAMS };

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
