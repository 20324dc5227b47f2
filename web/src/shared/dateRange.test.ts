import { describe, expect, it } from 'vitest';
import { calendarDays, isBadEnd, isDateText, orderedRange, placedEnds, shiftMonth, todayText } from './dateRange';

describe('the date range field', () => {
  it.each([
    ['2025-02-28', true],
    ['2024-02-29', true],
    ['2025-02-29', false],
    ['2025-13-01', false],
    ['2025-2-3', false],
    ['', false],
    ['2025-02-28 ', false],
  ])('takes %j as a whole date: %s', (text, whole) => {
    expect(isDateText(text)).toBe(whole);
  });

  it('hands on a range only when both ends are whole, the earlier first', () => {
    expect(orderedRange(['2025-03-01', '2025-01-31'])).toEqual(['2025-01-31', '2025-03-01']);
    expect(orderedRange(['2025-03-01', '2025-03-01'])).toEqual(['2025-03-01', '2025-03-01']);
    expect(orderedRange(['2025-03-01', ''])).toBeNull();
    expect(orderedRange(['', '2025-03-01'])).toBeNull();
    expect(orderedRange(['2025-03-01', '2025-03'])).toBeNull();
  });

  it.each([
    ['', false, false],
    ['2025-02-28', false, false],
    ['2025-13-45', false, true],
    ['2025/02/30', true, true],
    ['2025-02-30', true, true],
    ['2025-0', true, false],
    ['2025-0', false, true],
  ])('calls %j wrong (typing %s): %s', (text, typing, bad) => {
    expect(isBadEnd(text, typing)).toBe(bad);
  });

  it('swaps a reversed range in the fields and says so', () => {
    expect(placedEnds(['2025-03-01', '2025-01-31'])).toEqual({ ends: ['2025-01-31', '2025-03-01'], swapped: true });
    expect(placedEnds(['2025-01-31', '2025-03-01'])).toEqual({ ends: ['2025-01-31', '2025-03-01'], swapped: false });
    expect(placedEnds(['2025-03-01', '2025-03-01']).swapped).toBe(false);
    expect(placedEnds(['2025-03-01', '2025-01'])).toEqual({ ends: ['2025-03-01', '2025-01'], swapped: false });
  });

  it('pages months across the year', () => {
    expect(shiftMonth('2025-01', -1)).toBe('2024-12');
    expect(shiftMonth('2024-12', 1)).toBe('2025-01');
    expect(shiftMonth('2025-05', 0)).toBe('2025-05');
  });

  it('lays a month out in whole weeks from Monday', () => {
    // March 2025 begins on a Saturday.
    const days = calendarDays('2025-03');
    expect(days).toHaveLength(42);
    expect(days[0]).toBe('2025-02-24');
    expect(days[5]).toBe('2025-03-01');
    expect(days.filter((d) => d.startsWith('2025-03'))).toHaveLength(31);
    // A month beginning on a Monday starts the page.
    expect(calendarDays('2025-09')[0]).toBe('2025-09-01');
  });

  it('writes today as a local date', () => {
    expect(todayText(new Date(2025, 0, 9, 23, 30))).toBe('2025-01-09');
  });
});
