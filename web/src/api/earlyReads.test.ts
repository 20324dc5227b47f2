import { describe, expect, it } from 'vitest';
import { EARLY_READ_FOR_MS, earlyReadsWith } from './earlyReads';

function counting(reply: () => Promise<string>) {
  const read = () => {
    read.calls++;
    return reply();
  };
  read.calls = 0;
  return read;
}

describe('earlyReads', () => {
  it('hands a held read over once, then reads afresh', async () => {
    const reads = earlyReadsWith(() => 0);
    const early = counting(() => Promise.resolve('early'));
    const later = counting(() => Promise.resolve('later'));
    reads.start('k', early);
    expect(await reads.take('k', later)).toBe('early');
    expect(await reads.take('k', later)).toBe('later');
    expect([early.calls, later.calls]).toEqual([1, 1]);
  });

  it.each([
    ['a key never started', 'other', 0],
    ['a read grown old', 'k', EARLY_READ_FOR_MS + 1],
  ])('reads afresh for %s', async (_what, key, age) => {
    let clock = 0;
    const reads = earlyReadsWith(() => clock);
    reads.start('k', () => Promise.resolve('early'));
    clock = age;
    expect(await reads.take(key, () => Promise.resolve('fresh'))).toBe('fresh');
  });

  // Vitest fails the run on an unhandled rejection: the wait below shows
  // that a failed read held for no one yet reports none.
  it('passes a held failure to its taker and reports none while held', async () => {
    const reads = earlyReadsWith(() => 0);
    reads.start('k', () => Promise.reject(new Error('gone')));
    await new Promise((r) => setTimeout(r, 10));
    await expect(reads.take('k', () => Promise.resolve('fresh'))).rejects.toThrow('gone');
  });
});
