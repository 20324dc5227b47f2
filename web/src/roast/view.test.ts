import { describe, expect, it } from 'vitest';
import type { Bean, Phase, Plan, PlanOp, RoastEvent, RoastRow } from '../api/types';
import { chargeQuestionTitle } from './ChargeQuestion';
import { openDeviceSettings, type ScrollTarget } from './deviceSettings';
import {
  chargeGap,
  chargeNeedsConfirm,
  chargeReadiness,
  development,
  headerFacts,
  headerText,
  linkState,
  liveChartHeight,
  planCardHeight,
  openCues,
  lostSeconds,
  planSteps,
  referenceCandidates,
  referenceLabel,
  roastStage,
} from './view';

const PLAN = { charge_temp: 200 } as Plan;

describe('charging against the plan', () => {
  it.each<[string, number | null, Plan | null, boolean, string | null]>([
    ['6 degrees short asks', 194, PLAN, true, 'short'],
    ['5 degrees short charges at once', 195, PLAN, false, 'short'],
    ['4 degrees short charges at once', 196, PLAN, false, 'short'],
    ['3 degrees short is ready', 197, PLAN, false, 'ready'],
    ['3 degrees above is ready', 203, PLAN, false, 'ready'],
    ['far above never asks', 220, PLAN, false, 'above'],
    ['no reading charges at once', null, PLAN, false, null],
    ['no plan charges at once', 120, null, false, null],
  ])('%s', (_name, bt, plan, asks, readiness) => {
    const gap = chargeGap(bt, plan);
    expect(chargeNeedsConfirm(gap)).toBe(asks);
    expect(chargeReadiness(gap)).toBe(readiness);
  });

  // The question reads the gap as it stands when it is drawn again.
  it.each<[number, string]>([
    [-28.2, '豆温还差 28°C 到入豆温'],
    [-4.6, '豆温还差 5°C 到入豆温'],
    [-1, '已到入豆温，可以入豆。'],
    [5.25, '比目标高 5.3°C，等降到目标附近再入豆。'],
  ])('the early-charge question at a gap of %s says %s', (gap, title) => {
    expect(chargeQuestionTitle(gap)).toBe(title);
  });
});

describe('plan steps at the roast clock', () => {
  const op = (t: number): PlanOp => ({ t, power: 60, airflow: 40, note: '', power_adjust: 0, airflow_adjust: 0, drum_adjust: 0 });
  const OPS = [op(0), op(120), op(300)];
  it.each<[number | null, number | null, number | null]>([
    [null, null, 0],
    [0, 0, 1],
    [119, 0, 1],
    [120, 1, 2],
    [400, 2, null],
  ])('at %s s the current step is %s and the next %s', (t, current, next) => {
    expect(planSteps(OPS, t)).toEqual({ current, next });
  });

  it('a plan without steps has neither', () => {
    expect(planSteps([], 10)).toEqual({ current: null, next: null });
    expect(planSteps([], null)).toEqual({ current: null, next: null });
  });
});

describe('connection light', () => {
  it.each<[number | null, string | null, string]>([
    [1, null, 'ok'],
    [5, null, 'ok'],
    [5.5, null, 'slow'],
    [10, null, 'slow'],
    [10.5, null, 'lost'],
    [null, null, 'lost'],
    [1, '串口断开', 'lost'],
  ])('age %s with error %s is %s', (age, error, state) => {
    expect(linkState(age, error)).toBe(state);
  });

  it.each<[number | null, number, number | null]>([
    [null, 5000, null],
    [1000, 1500, null],
    [1000, 2000, 1],
    [1000, 13999, 12],
  ])('lost since %s, now %s: %s whole seconds', (since, now, seconds) => {
    expect(lostSeconds(since, now)).toBe(seconds);
  });
});

describe('header context', () => {
  const BEANS = [{ id: 'b1', info: { name: '耶加雪菲' } } as Bean];
  it.each<[string, string | null, { version: number } | null, Phase, string]>([
    ['bean and plan', 'b1', { version: 3 }, 'roasting', '耶加雪菲 · 方案 v3 · 600 g'],
    ['idle shows no batch', 'b1', { version: 3 }, 'idle', '耶加雪菲 · 方案 v3'],
    ['a free roast of a bean', 'b1', null, 'preheat', '耶加雪菲 · 自由烘焙 · 600 g'],
    ['an unknown bean leaves its name out', 'gone', null, 'done', '自由烘焙 · 600 g'],
    ['neither bean nor plan', null, null, 'preheat', '600 g'],
    ['neither, idle', null, null, 'idle', ''],
  ])('%s', (_name, beanId, plan, phase, text) => {
    expect(headerText(headerFacts(BEANS, beanId, plan), phase, 600)).toBe(text);
  });
});

describe('roast stage and development', () => {
  const ev = (kind: RoastEvent['kind'], t: number): RoastEvent => ({ kind, t, bt: 150, et: 200 });
  it.each<[Phase, RoastEvent[], string]>([
    ['preheat', [], 'preheat'],
    ['roasting', [], 'drying'],
    ['roasting', [ev('yellow', 240)], 'maillard'],
    ['roasting', [ev('yellow', 240), ev('first_crack', 480)], 'development'],
    ['done', [ev('first_crack', 480)], 'done'],
  ])('%s with %j is %s', (phase, events, stage) => {
    expect(roastStage(phase, events)).toBe(stage);
  });

  it('development time and ratio after first crack', () => {
    expect(development(600, [ev('first_crack', 480)])).toEqual({ dev: 120, dtr: 20 });
    expect(development(600, [ev('yellow', 240)])).toBeNull();
    expect(development(0, [ev('first_crack', 0)])).toBeNull();
    expect(development(null, [ev('first_crack', 480)])).toBeNull();
  });
});

describe('reference candidates', () => {
  const row = (id: string, number: number, bean: string | null, score: number | null = null): RoastRow =>
    ({ id, number, bean_id: bean, bean_name: bean ? `豆${bean}` : null, label: null, created_at: '2024-05-01T08:00:00Z', score }) as RoastRow;

  it('puts the current bean first, then newest number first, at most 100', () => {
    const rows = [row('a', 1, 'x'), row('b', 5, 'y'), row('c', 3, 'x'), row('d', 9, null)];
    expect(referenceCandidates(rows, 'x').map((r) => r.id)).toEqual(['c', 'a', 'd', 'b']);
    expect(referenceCandidates(rows, null).map((r) => r.id)).toEqual(['d', 'b', 'c', 'a']);
    const many = Array.from({ length: 150 }, (_, i) => row(`r${i}`, i, null));
    const offered = referenceCandidates(many, null);
    expect(offered).toHaveLength(100);
    expect(offered[0].number).toBe(149);
  });

  it('labels an option with number, bean, date and cupping score', () => {
    const name = (r: RoastRow) => r.bean_name ?? '未关联豆子';
    const date = () => '2024-05-01 16:00';
    expect(referenceLabel(row('a', 12, 'x'), name, date)).toBe('#12 · 豆x · 2024-05-01');
    expect(referenceLabel(row('a', 12, null, 86.5), name, date)).toBe('#12 · 未关联豆子 · 2024-05-01 · 杯测 86.5');
  });
});

describe('connect buttons', () => {
  function harness(foundOnTry: number | null) {
    const tabs: string[] = [];
    const scrolled: ScrollIntoViewOptions[] = [];
    let finds = 0;
    const queue: Array<() => void> = [];
    const target: ScrollTarget = { scrollIntoView: (o) => scrolled.push(o) };
    openDeviceSettings(
      (tab) => tabs.push(tab),
      () => (++finds === foundOnTry ? target : null),
      (run, ms) => {
        expect(ms).toBe(50);
        queue.push(run);
      },
    );
    while (queue.length > 0) queue.shift()!();
    return { tabs, scrolled, finds };
  }

  it('opens the machine settings and scrolls the device block to the centre once it exists', () => {
    const { tabs, scrolled, finds } = harness(3);
    expect(tabs).toEqual(['machine']);
    expect(finds).toBe(3);
    expect(scrolled).toEqual([{ behavior: 'smooth', block: 'center' }]);
  });

  it('gives up after 20 tries', () => {
    const { scrolled, finds } = harness(null);
    expect(finds).toBe(20);
    expect(scrolled).toEqual([]);
  });
});

describe('openCues', () => {
  const yellow = { kind: 'yellow', t: 250, bt: 160 } as RoastEvent;
  const crack = { kind: 'first_crack', t: 420, bt: 196 } as RoastEvent;
  const cases: [string, ('yellowing' | 'first_crack')[], RoastEvent[], string[]][] = [
    ['nothing marked keeps every cue', ['yellowing', 'first_crack'], [], ['yellowing', 'first_crack']],
    ['a marked first crack drops its cue', ['first_crack'], [yellow, crack], []],
    ['a marked yellowing drops only its own cue', ['yellowing', 'first_crack'], [yellow], ['first_crack']],
    ['a marked first crack leaves the yellowing cue', ['yellowing'], [crack], ['yellowing']],
  ];
  it.each(cases)('%s', (_name, cues, events, expected) => {
    expect(openCues(cues, events)).toEqual(expected);
  });
});

describe('the live chart in the window', () => {
  it.each<[string, number, number | null, number]>([
    ['a laptop: the chart gives way to the hint under it', 768, 291, 389],
    ['a two-line legend in English starts it lower', 768, 309, 371],
    ['a tall window keeps the full height', 1080, 291, 430],
    ['the window\'s least height, under two rows of readouts and the recovery bar', 720, 470, 162],
    ['a very short window stops at the lowest', 560, 420, 160],
    ['before it is laid out', 768, null, 380],
  ])('%s', (_name, windowHeight, top, height) => {
    expect(liveChartHeight(windowHeight, top)).toBe(height);
  });
});

describe("the plan's steps card in the window", () => {
  it.each<[string, number, number | null, number | null]>([
    ['a laptop: it ends above the window\'s edge', 768, 245, 507],
    ['the window\'s page area', 758, 245, 497],
    ['under the side cards of a narrow window the page scrolls to it', 720, 726, null],
    ['too little room left to be worth holding it', 768, 560, null],
    ['before it is laid out', 768, null, null],
  ])('%s', (_name, windowHeight, top, height) => {
    expect(planCardHeight(windowHeight, top)).toBe(height);
  });
});
