import { describe, expect, it } from 'vitest';
import { COL, type Column } from './data';
import { roastTooltipRows } from './roastOptions';
import type { RoastColors } from './theme';
import { tipPosition } from './tooltip';

const colors: RoastColors = {
  bt: 'bt', et: 'et', ror: 'ror', plan: 'plan', planRor: 'planRor', ref: 'ref', grid: 'grid', axis: 'axis', text2: 'text2', bad: 'bad',
};

function dataAt(values: Partial<Record<keyof typeof COL, number | null>>, index = 75): Column[] {
  const cols: Column[] = Array.from({ length: 8 }, () => new Array(index + 1).fill(null));
  cols[COL.time] = Array.from({ length: index + 1 }, (_, i) => i);
  for (const [name, v] of Object.entries(values)) cols[COL[name as keyof typeof COL]][index] = v ?? null;
  return cols;
}

describe('roastTooltipRows', () => {
  it('lists every series with a value in the fixed order, after the time', () => {
    const data = dataAt({ bt: 180.04, et: 230, ror: 9.96, planBt: 181, planRor: 10, refBt: 179.5, refRor: 11 });
    const rows = roastTooltipRows(data, 75, { planOnly: false, showEt: true, colors });
    expect(rows).toEqual([
      '1:15',
      { color: 'bt', text: '豆温 180.0°' },
      { color: 'et', text: '环境温 230.0°' },
      { color: 'ror', text: 'RoR 10.0' },
      { color: 'plan', text: '方案豆温 181.0°' },
      { color: 'planRor', text: '方案 RoR 10.0' },
      { color: 'ref', text: '参考豆温 179.5°' },
      { color: 'ref', text: '参考 RoR 11.0' },
    ]);
  });

  it('leaves out ET when it is not shown, and series without a value', () => {
    const rows = roastTooltipRows(dataAt({ bt: 150, et: 200 }), 75, { planOnly: false, showEt: false, colors });
    expect(rows).toEqual(['1:15', { color: 'bt', text: '豆温 150.0°' }]);
  });

  it('shows only BT and RoR of the plan on the plan page', () => {
    const data = dataAt({ planBt: 120.25, planRor: 14.5, bt: 1, refBt: 2 });
    const rows = roastTooltipRows(data, 75, { planOnly: true, showEt: true, colors });
    expect(rows).toEqual(['1:15', { color: 'bt', text: '豆温 120.3°' }, { color: 'ror', text: 'RoR 14.5' }]);
  });

  it('is empty, so the tooltip hides, when no series has a value', () => {
    expect(roastTooltipRows(dataAt({}), 75, { planOnly: false, showEt: true, colors })).toEqual([]);
  });
});

describe('tipPosition', () => {
  const area = { width: 600, height: 300 };
  const box = { width: 120, height: 80 };
  it.each([
    { name: 'right of the cursor', cursor: { left: 100, top: 50 }, want: { left: 112, top: 40 } },
    { name: 'left of it near the right edge', cursor: { left: 460, top: 50 }, want: { left: 328, top: 40 } },
    { name: 'kept inside at the top', cursor: { left: 100, top: 4 }, want: { left: 112, top: 0 } },
    { name: 'kept inside at the bottom', cursor: { left: 100, top: 295 }, want: { left: 112, top: 220 } },
  ])('$name', ({ cursor, want }) => {
    expect(tipPosition(cursor, box, area)).toEqual(want);
  });
});
