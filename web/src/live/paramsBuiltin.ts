// The live thresholds built into the page: what coaching uses until the back
// end's live_params answers, and what the preview back end answers. Kept
// apart from the loading in params.ts, which calls the back end, so the
// preview back end can use them without importing the command client.
import type { AlertParams, HintParams } from '../api/types';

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
