import { describe, expect, it } from 'vitest';
import type { ProgressEvent } from '../api/types';
import { applyProgress, INITIAL_PROGRESS, rowState, stepPosition, streamingRow, type ProgressState } from './progress';

const ID = 'k3j2h1';
const event = (stage: string, chars = 0, request_id = ID): ProgressEvent => ({ request_id, stage, chars });

function follow(events: ProgressEvent[]): ProgressState {
  return events.reduce((s, e) => applyProgress(s, e, ID), INITIAL_PROGRESS);
}

const rows = (s: ProgressState) => [0, 1, 2].map((i) => rowState(stepPosition(s.stage), i));

describe('AI progress', () => {
  it('starts on the first row', () => {
    expect(rows(INITIAL_PROGRESS)).toEqual(['current', 'waiting', 'waiting']);
  });

  it('follows its own request through the stages, counting characters while streaming', () => {
    const s = follow([event('sending'), event('streaming', 120), event('streaming', 480)]);
    expect(s).toEqual({ stage: 'streaming', chars: 480, repairs: 0 });
    expect(rows(s)).toEqual(['done', 'current', 'waiting']);
    const v = follow([event('streaming', 480), event('validating', 0)]);
    expect(v.chars).toBe(480);
    expect(rows(v)).toEqual(['done', 'done', 'current']);
  });

  it('ignores the events of another request', () => {
    expect(follow([event('streaming', 99, 'other'), event('done', 0, 'other')])).toEqual(INITIAL_PROGRESS);
  });

  it('goes back to streaming for a repair and counts it', () => {
    const s = follow([event('streaming', 300), event('validating'), event('repairing')]);
    expect(s.repairs).toBe(1);
    expect(rows(s)).toEqual(['done', 'current', 'waiting']);
    expect(follow([event('repairing'), event('streaming', 50), event('repairing')]).repairs).toBe(2);
    expect(streamingRow('AI 写方案', s)).toBe('AI 写方案（已收到 300 字） · 第 2 次');
    expect(streamingRow('AI 写方案', INITIAL_PROGRESS)).toBe('AI 写方案');
  });

  it('shows every row done once the request is done', () => {
    expect(rows(follow([event('done')]))).toEqual(['done', 'done', 'done']);
  });
});
