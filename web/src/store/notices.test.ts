import { describe, expect, it } from 'vitest';
import { withNotice, withoutNotice, type RoastNotice } from './notices';

const soon: RoastNotice = { key: 'roast-op_soon', level: 'info', text: 'In 9 s' };
const fc: RoastNotice = { key: 'roast-fc_near', level: 'warning', text: 'Close to first crack' };
const soonAgain: RoastNotice = { key: 'roast-op_soon', level: 'info', text: 'In 8 s' };

describe('roast notices', () => {
  it.each([
    ['a new key is added at the end', [soon], fc, [soon, fc]],
    ['the same key replaces the open one in place', [soon, fc], soonAgain, [soonAgain, fc]],
    ['an empty list takes the notice', [], fc, [fc]],
  ] as [string, RoastNotice[], RoastNotice, RoastNotice[]][])('%s', (_name, list, notice, expected) => {
    expect(withNotice(list, notice)).toEqual(expected);
  });

  it('removes only the named key', () => {
    expect(withoutNotice([soon, fc], 'roast-op_soon')).toEqual([fc]);
    expect(withoutNotice([soon, fc], 'missing')).toEqual([soon, fc]);
  });
});
