// What the AI progress panel knows about its request, from the back end's
// "ai://progress" events.
import type { ProgressEvent } from '../api/types';
import { translate } from '../i18n';

export interface ProgressState {
  stage: string;
  chars: number;
  repairs: number;
}

export const INITIAL_PROGRESS: ProgressState = { stage: 'sending', chars: 0, repairs: 0 };

/** Applies one event; events of another request change nothing. */
export function applyProgress(state: ProgressState, event: ProgressEvent, requestId: string): ProgressState {
  if (!event || event.request_id !== requestId) return state;
  const next: ProgressState = { ...state, stage: event.stage };
  if (event.stage === 'streaming' && typeof event.chars === 'number' && Number.isFinite(event.chars)) {
    next.chars = event.chars;
  }
  if (event.stage === 'repairing') next.repairs = state.repairs + 1;
  return next;
}

const ORDER = ['sending', 'streaming', 'validating', 'done'];

/** 0 sending, 1 streaming (a repair streams again), 2 validating, 3 done. */
export function stepPosition(stage: string): number {
  if (stage === 'repairing') return 1;
  return ORDER.indexOf(stage);
}

export type RowState = 'done' | 'current' | 'waiting';

export function rowState(position: number, index: number): RowState {
  if (position > index) return 'done';
  if (position === index) return 'current';
  return 'waiting';
}

/** The streaming row: the page's text, the characters so far and the attempt after a repair. */
export function streamingRow(text: string, state: ProgressState): string {
  let row = text;
  if (state.chars > 0) row += translate('（已收到 {0} 字）', state.chars);
  if (state.repairs > 0) row += translate(' · 第 {0} 次', state.repairs + 1);
  return row;
}
