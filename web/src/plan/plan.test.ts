import { describe, expect, it } from 'vitest';
import type { Bean, Plan, PlanRecord } from '../api/types';
import { planChecks } from './checks';
import { addDismissed, driftAdvice, driftKey, driftLine, readDismissed } from './drift';
import { beanFactsLine, parseTimeEntry, phaseLine, shownRecord, versionSource } from './facts';
import { beanToShow } from './planStart';

const fill = (text: string, ...values: unknown[]) => text.replace(/\{(\d+)\}/g, (_, i) => String(values[Number(i)]));

function plan(over: Partial<Plan> = {}): Plan {
  return {
    charge_temp: 200,
    tp: { t: 90, bt: 95 },
    yellow: { t: 290, bt: 160 },
    first_crack: { t: 470, bt: 196 },
    drop: { t: 560, bt: 207 },
    ops: [],
    rationale: [],
    watch: [],
    source: 'rules',
    model: null,
    applied: [],
    ...over,
  };
}

const ORDER = '时间顺序要是 回温点 < 转黄 < 一爆 < 出豆，相邻至少 20 秒';
const RISE = '温度要逐点升高';
const TP = '回温点温度要低于入豆温';
const DEV = '发展时间要在 30 秒到 5 分钟之间';

describe('planChecks', () => {
  it.each([
    ['a sound plan', plan(), []],
    ['first crack before yellowing', plan({ yellow: { t: 290, bt: 160 }, first_crack: { t: 250, bt: 196 } }), [ORDER, DEV]],
    ['exactly 20 s apart', plan({ yellow: { t: 290, bt: 160 }, first_crack: { t: 310, bt: 196 } }), [ORDER]],
    ['21 s apart', plan({ yellow: { t: 290, bt: 160 }, first_crack: { t: 311, bt: 196 }, drop: { t: 400, bt: 207 } }), []],
    ['first crack 8:00, drop 8:20', plan({ first_crack: { t: 480, bt: 196 }, drop: { t: 500, bt: 207 } }), [ORDER, DEV]],
    ['development of 25 s', plan({ first_crack: { t: 480, bt: 196 }, drop: { t: 505, bt: 207 } }), [DEV]],
    ['development too long', plan({ first_crack: { t: 400, bt: 196 }, drop: { t: 701, bt: 207 } }), [DEV]],
    ['a temperature falls', plan({ drop: { t: 560, bt: 190 } }), [RISE]],
    ['equal temperatures', plan({ yellow: { t: 290, bt: 95 } }), [RISE]],
    ['turning point at the charge temperature', plan({ charge_temp: 95 }), [TP]],
  ])('%s', (_name, input, messages) => {
    expect(planChecks(fill, input)).toEqual(messages);
  });
});

describe('drift', () => {
  const drift = {
    plan_id: 'p1',
    changes: [
      { kind: 'lot' as const, from: 'YC-2406-02', to: 'YC-2409-01' },
      { kind: 'moisture' as const, from: 11.8, to: 10.9 },
    ],
  };

  it('keys the plan and the new values', () => {
    expect(driftKey(drift)).toBe('p1:lot=YC-2409-01,moisture=10.9');
  });

  it('keeps the newest 100 dismissed keys, without repeats', () => {
    let list: string[] = [];
    for (let i = 0; i < 101; i++) list = addDismissed(list, `k${i}`);
    expect(list).toHaveLength(100);
    expect(list[0]).toBe('k100');
    expect(list).not.toContain('k0');
    expect(addDismissed(['a', 'b'], 'b')).toEqual(['b', 'a']);
  });

  it.each([
    [null, []],
    ['not json', []],
    ['{"a":1}', []],
    ['["a",2,"b"]', ['a', 'b']],
  ])('reads the stored list %j', (text, list) => {
    expect(readDismissed(text)).toEqual(list);
  });

  it.each([
    [{ kind: 'lot', from: null, to: 'L2' }, '换了新到的批次 L2，这版方案是之前做的'],
    [{ kind: 'lot', from: 'L1', to: 'L2' }, '批次换了：L1 → L2'],
    [{ kind: 'moisture', from: 11.8, to: 10.9 }, '含水率 11.8% → 10.9%'],
    [{ kind: 'density', from: 740, to: 720 }, '密度 740 → 720 g/L'],
    [{ kind: 'age', from: 30, to: 150 }, '生豆已到货 150 天（做方案时 30 天）'],
  ] as const)('line of %j', (change, line) => {
    expect(driftLine(fill, change)).toBe(line);
  });

  it.each([
    [[{ kind: 'moisture', from: '10.5', to: '11.2' }], '含水率高了，脱水会更久，前段要多给热量。'],
    [[{ kind: 'moisture', from: 11.8, to: 10.9 }], '含水率低了或放久了，豆子吸热更快、一爆容易提前。'],
    [[{ kind: 'age', from: 30, to: 150 }], '含水率低了或放久了，豆子吸热更快、一爆容易提前。'],
    [[{ kind: 'lot', from: 'a', to: 'b' }], ''],
  ] as const)('advice for %j', (changes, advice) => {
    expect(driftAdvice(fill, changes)).toBe(advice);
  });
});

describe('plan facts', () => {
  it.each([
    ['4:10', 250],
    ['0:05', 5],
    ['12:3', 723],
    ['95', 95],
    ['7.5', 7.5],
    ['', null],
    ['abc', null],
    ['-5', null],
    ['1:2:3', null],
    ['123:00', null],
  ])('time entry %j', (text, seconds) => {
    expect(parseTimeEntry(text)).toBe(seconds);
  });

  it('writes the phase line', () => {
    expect(phaseLine(fill, plan())).toBe('发展 1:30 · DTR 16.1% · 脱水 4:50 · 梅纳 3:00');
  });

  it('joins the filled bean facts', () => {
    const info = { name: 'x', origin: 'Ethiopia', process: '水洗', variety: '', altitude: '2000', notes: '' };
    expect(beanFactsLine(fill, info, (t) => `[${t}]`)).toBe('Ethiopia · [水洗] · 2000 m');
    expect(beanFactsLine(fill, { ...info, origin: '', process: '', altitude: '' }, (t) => t)).toBe('没有填写产地和处理法');
  });

  const record = (over: Partial<PlanRecord>, p: Partial<Plan> = {}): PlanRecord => ({
    id: 'r',
    bean_id: 'b',
    version: 1,
    created_at: '',
    flavor: { style: 'balanced', notes: '' },
    batch_g: 500,
    base_plan: plan({ source: 'ai' }),
    plan: plan(p),
    note: '',
    lot: null,
    ...over,
  });

  it.each([
    [record({}, { source: 'ai', model: 'm1' }), 'AI（M1）'],
    [record({}, { source: 'ai', model: 'gemini_pro' }), 'AI（Gemini Pro）'],
    [record({ note: '人工修改' }), '规则 · <人工修改>'],
    [record({}, { source: 'calibrated' }), '已校准 · AI 基础方案'],
    [record({ base_plan: plan({ source: 'rules' }) }, { source: 'calibrated' }), '已校准 · 规则基础方案'],
  ])('version source %#', (input, text) => {
    expect(versionSource(fill, input, (t) => `<${t}>`)).toBe(text);
  });

  it('shows the chosen record, else the newest', () => {
    const plans = [record({ id: 'new' }), record({ id: 'old' })];
    expect(shownRecord(plans, 'old')?.id).toBe('old');
    expect(shownRecord(plans, 'gone')?.id).toBe('new');
    expect(shownRecord([], null)).toBeNull();
  });
});

describe('beanToShow', () => {
  const beans = [{ id: 'a' }, { id: 'b' }] as Bean[];
  it.each([
    ['the chosen bean while it is listed', beans, 'b', 'b'],
    ['the first bean when none is chosen', beans, null, 'a'],
    ['the first bean when the chosen one is gone', beans, 'gone', 'a'],
    ['no bean from an empty list', [], 'a', null],
  ])('%s', (_what, list, chosen, shown) => {
    expect(beanToShow(list as Bean[], chosen)).toBe(shown);
  });
});
