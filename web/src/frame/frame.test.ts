import { describe, expect, it } from 'vitest';
import { creditText, isLowCredit } from './credit';
import { navBadge, navEntries } from './navEntries';
import { osFromUserAgent } from './platform';
import { recoveryText } from './recoveryText';

describe('navigation', () => {
  it('lists the pages in their order', () => {
    expect(navEntries.map((e) => e.key)).toEqual(['plan', 'roast', 'review', 'history', 'analysis', 'green', 'roasted']);
  });

  const base = { page: 'plan' as const, phase: 'idle', update: 'idle', alerts: { green: 0, roasted: 0 } };
  it.each([
    ['roast', { phase: 'roasting' }, { text: '进行中' }],
    ['roast', { phase: 'roasting', page: 'roast' }, null],
    ['roast', { phase: 'preheat' }, null],
    ['green', { alerts: { green: 3, roasted: 0 } }, { text: '3', tip: '{0} 条库存提醒' }],
    ['green', { alerts: { green: 0, roasted: 5 } }, null],
    ['roasted', { alerts: { green: 0, roasted: 5 } }, { text: '5', tip: '{0} 条熟豆提醒' }],
    ['settings', { update: 'ready' }, { text: '可更新' }],
    ['settings', { update: 'ready', page: 'settings' }, null],
    ['settings', { update: 'downloading' }, null],
    ['plan', { phase: 'roasting', update: 'ready' }, null],
  ] as const)('%s with %j has badge %j', (key, over, badge) => {
    expect(navBadge(key, { ...base, ...over })).toEqual(badge);
  });
});

describe('account chip figure', () => {
  it.each([
    [1234.56, '1,234.6', true, false],
    [20, '20', true, true],
    [20.04, '20', true, false],
    [19.96, '20', true, true],
    [null, '—', false, false],
    [undefined, '—', false, false],
  ])('credit %s shows %s (low: %s)', (credit, text, known, low) => {
    expect(creditText(credit, 'en')).toBe(text);
    expect(isLowCredit(credit)).toBe(low && known);
  });
});

describe('root attributes', () => {
  it.each([
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15', 'mac'],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36', 'windows'],
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15', 'other'],
  ])('%s is %s', (ua, os) => {
    expect(osFromUserAgent(ua)).toBe(os);
  });
});

describe('recovery bar text', () => {
  it.each([
    [{ kind: 'resumed', gap_s: 75 } as const, '中间有 1:15 没有数据'],
    [{ kind: 'resumed', gap_s: 0.5 } as const, '数据是连着的。'],
    [{ kind: 'saved', roast_id: 'r1', number: 12, elapsed: 300 } as const, '记录到的 5:00 已经存进历史，是 #12'],
    [{ kind: 'dropped', elapsed: 612 } as const, '这一锅的 10:12 和出豆都还在'],
  ])('%j', (recovery, part) => {
    expect(recoveryText(recovery)).toContain(part);
  });
});
