import { describe, expect, it } from 'vitest';
import type { AdvisorState, Answer, PlannedRoast } from '../api/types';
import { dayLabel, leadDaysEntry, mergeReply, outGrams, roastDays, MAX_SHOWN_ASKS } from './model';

function answer(question: string): Answer {
  return { question, answer: '', caveats: [], sql: '', note: '', table: null, created_at: '', model: 'm', ms: 1 };
}

function state(asks: Answer[]): AdvisorState {
  return { purchase: null, week: null, brief: null, asks, prefs: { lead_days: 14, auto_brief: false }, signed_in: false };
}

function roast(day: string, name: string): PlannedRoast {
  return { bean_id: null, name, day, batches: 1, batch_g: 200, green_g: 200, roasted_g: 170, ready_on: day, reason: '' };
}

describe('advisor replies', () => {
  it.each([
    ['into none', 0, ['new']],
    ['first, before the stored ones', 2, ['new', 'q0', 'q1']],
    ['dropping the oldest shown of ten', MAX_SHOWN_ASKS, ['new', 'q0', 'q1', 'q2', 'q3', 'q4', 'q5', 'q6', 'q7', 'q8']],
  ])('puts an answer %s', (_name, stored, questions) => {
    const before = state(Array.from({ length: stored }, (_, i) => answer(`q${i}`)));
    const after = mergeReply(before, { tab: 'ask', value: answer('new') });
    expect(after.asks.map((a) => a.question)).toEqual(questions);
    expect(before.asks).toHaveLength(stored);
  });

  it('replaces a stored result and leaves the rest', () => {
    const before = state([answer('q')]);
    const week = { summary: 's', roasts: [], skip: [], warnings: [], created_at: '', model: 'm', ms: 1 };
    expect(mergeReply(before, { tab: 'week', value: week })).toEqual({ ...before, week });
  });
});

describe('week plan days', () => {
  it('groups the roasts of a day, days in the order they first occur', () => {
    const days = roastDays([roast('2025-06-03', 'a'), roast('2025-06-02', 'b'), roast('2025-06-03', 'c')]);
    expect(days.map(([day, rs]) => [day, rs.map((r) => r.name)])).toEqual([
      ['2025-06-03', ['a', 'c']],
      ['2025-06-02', ['b']],
    ]);
  });

  it.each([
    ['en', 'Tue, 6/3'],
    ['zh', '6/3周二'],
  ] as const)('writes a day in %s', (language, text) => {
    expect(dayLabel('2025-06-03', language)).toBe(text);
  });
});

describe('brief sums and lead days', () => {
  it.each([
    [{ sold: 500, waste: 120 }, 620],
    [{}, 0],
    [null, 0],
    [{ sold: 300, gift: null as unknown as number }, 300],
  ])('takes %j out as %i g', (out, grams) => {
    expect(outGrams(out)).toBe(grams);
  });

  it.each([
    [null, null],
    [undefined, null],
    ['', null],
    [0, null],
    [21, 21],
    [400, 365],
    [2.6, 3],
  ])('reads the lead-days entry %j as %j', (entry, days) => {
    expect(leadDaysEntry(entry)).toBe(days);
  });
});
