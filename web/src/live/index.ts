export { BUILTIN_LIVE_PARAMS, currentLiveParams, liveParamsFrom, loadLiveParams } from './params';
export { liveHint, type Hint, type HintLevel, type HintResult } from './hints';
export { roastAlerts, alertsForSnapshot, linkToneFor, type RoastAlert, type AlertKind, type AlertContext } from './alerts';
export { playCue, resumeAudio, CUE_TONES, type Cue } from './tones';
export { useRoastWatchers, cueVolume } from './useRoastWatchers';
export { useTimedNotice } from './useNotices';
