import { describe, expect, it } from 'vitest';
import { makeFormats } from '../format/formats';
import {
  beanInfoFromForm,
  belowReminder,
  calibrationTagList,
  formFromBean,
  lossLine,
  numberChanged,
  PROCESS_WORDS,
  processMatches,
  stockNote,
  type CalTagFormats,
} from './rows';

const fill = (text: string, ...values: unknown[]) => text.replace(/\{(\d+)\}/g, (_, i) => String(values[Number(i)]));

describe('stock row', () => {
  it.each([
    [null, 500, '填上以后，每烘一锅自动扣掉批量。', false],
    [1200, 500, '按 500 g 一锅还能烘 2 锅', false],
    [1200, 1300, '不够烘这一锅（1300 g）', true],
    [0, 500, '不够烘这一锅（500 g）', true],
  ])('stock %s with batch %s', (stock, batch, text, warn) => {
    expect(stockNote(fill, stock, batch)).toEqual({ text, warn });
  });

  it.each([
    [1200, 1500, 500, true],
    [400, 1500, 500, false],
    [1600, 1500, 500, false],
    [1200, null, 500, false],
    [null, 1500, 500, false],
  ])('stock %s, reminder %s, batch %s: below the line = %s', (stock, low, batch, expected) => {
    expect(belowReminder(stock, low, batch)).toBe(expected);
  });

  it.each([
    [null, null, false],
    [1200, 1200, false],
    [null, 1200, true],
    [1000, 1200, true],
    [0, null, true],
  ])('typed %s against stored %s changed = %s', (typed, stored, changed) => {
    expect(numberChanged(typed, stored)).toBe(changed);
  });
});

describe('price row loss line', () => {
  it.each([
    [{ n: 0, mean: null, sd: null }, '出豆后称一下熟豆，这里会算出平均失重和熟豆成本。'],
    [{ n: 2, mean: 13.5, sd: null }, '平均失重 13.5%，2 锅称过重'],
    [{ n: 3, mean: 14, sd: 1 }, '平均失重 14.0%（上下浮动 1.0），3 锅称过重'],
  ])('%j', (stats, text) => {
    expect(lossLine(fill, stats)).toBe(text);
  });
});

describe('calibration tags', () => {
  const drumProfile = { drum: { enabled: true, unit: '', max: 10, step: 0.5, usual: 7.5 } };
  const f = makeFormats({ fahrenheit: false, translate: fill, profile: () => drumProfile });
  const formats: CalTagFormats = { labels: f.calKindLabels, formatValue: f.formatCalValue, formatOffset: f.formatCalDelta };

  it('lists targets, bean offsets and machine offsets in that order, by unit', () => {
    const tags = calibrationTagList(
      fill,
      formats,
      { drop_temp: 205.5, dev_time: 75 },
      { power_dev: 5, airflow_drying: 0 },
      { power_drying: -5, drum: 0.5 },
    );
    expect(tags.map((t) => [t.scope, t.text])).toEqual([
      ['bean', '本豆 · 发展时间 1:15'],
      ['bean', '本豆 · 出豆温 205.5°C'],
      ['bean', '本豆 · 一爆前后火力 +5%'],
      ['machine', '本机 · 脱水段火力 -5%'],
      ['machine', `本机 · 滚筒转速 +${f.formatDrum(0.5)}`],
    ]);
  });

  it('gives no tags without calibration', () => {
    expect(calibrationTagList(fill, formats, {}, {}, {})).toEqual([]);
    expect(calibrationTagList(fill, formats, null, undefined, {})).toEqual([]);
  });
});

describe('bean editor values', () => {
  it('trims the name, fills missing texts and numbers', () => {
    expect(beanInfoFromForm({ name: '  Konga  ', process: '日晒', density: 742, moisture: undefined })).toEqual({
      name: 'Konga',
      origin: '',
      process: '日晒',
      variety: '',
      altitude: '',
      density: 742,
      moisture: null,
      notes: '',
    });
  });

  it('starts a new bean empty', () => {
    expect(formFromBean(null)).toEqual({
      name: '',
      origin: '',
      process: '',
      variety: '',
      altitude: '',
      density: null,
      moisture: null,
      notes: '',
    });
  });

  it('filters process suggestions by the stored Chinese word', () => {
    expect(PROCESS_WORDS.filter((w) => processMatches(w, '厌氧'))).toEqual(['厌氧日晒', '厌氧水洗']);
    expect(PROCESS_WORDS.filter((w) => processMatches(w, '水洗'))).toEqual(['水洗', '厌氧水洗']);
  });
});
