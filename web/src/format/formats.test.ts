import { describe, expect, it } from 'vitest';
import type { ControlScale, DrumSetting } from '../api/types';
import { calUnitForScale, PLAIN_PERCENT, type ControlProfile } from './controls';
import { makeFormats } from './formats';
import { formatClock, formatDateTime, formatOneDecimal, parseClock, weightLossPct } from './time';

// A stand-in for the page's translate: marks English so tests see which texts went through it.
const zhTranslate = (text: string, ...values: unknown[]) =>
  text.replace(/\{(\d+)\}/g, (_m, i: string) => String(values[Number(i)]));
const enTranslate = (text: string, ...values: unknown[]) =>
  zhTranslate(text === '{0}{1} 秒' ? '{0}{1} s' : text === '未关联豆子' ? 'No bean linked' : text, ...values);

function formats(options: { fahrenheit?: boolean; profile?: ControlProfile | null; english?: boolean } = {}) {
  return makeFormats({
    fahrenheit: options.fahrenheit ?? false,
    translate: options.english ? enTranslate : zhTranslate,
    profile: () => options.profile,
  });
}

const watts: ControlScale = { unit: 'W', max: 3300 };
const pascals: ControlScale = { unit: 'Pa', max: 60, balance: 22.5 };
const dialProfile: ControlProfile = { power_scale: watts, airflow_scale: pascals };
const C = formats();
const F = formats({ fahrenheit: true });

describe('temperatures', () => {
  it.each([
    ['formatTemp', C.formatTemp(200), '200.0°C'],
    ['formatTemp °F', F.formatTemp(200), '392.0°F'],
    ['formatTemp °F, 0 decimals', F.formatTemp(200, 0), '392°F'],
    ['formatTemp null', F.formatTemp(null), '--'],
    ['formatTemp NaN', C.formatTemp(Number.NaN), '--'],
    ['formatTemp undefined', C.formatTemp(undefined), '--'],
    ['formatTemp infinity', C.formatTemp(Infinity), '--'],
    ['formatTempShort °F', F.formatTempShort(100, 0), '212°'],
    ['formatTempShort missing', F.formatTempShort(null), '--'],
    ['formatDelta °F', F.formatDelta(10), '18.0'],
    ['formatDelta °C, 2 decimals', C.formatDelta(1.234, 2), '1.23'],
    ['formatDelta missing', C.formatDelta(Number.NaN), '--'],
    ['formatSignedDelta zero', C.formatSignedDelta(0), '+0.0'],
    ['formatSignedDelta negative °F', F.formatSignedDelta(-1.5), '-2.7'],
    ['formatSignedDelta negative °C', C.formatSignedDelta(-1.5), '-1.5'],
    ['formatSignedDelta positive °F', F.formatSignedDelta(5), '+9.0'],
    // A deviation that rounds to nothing reads as zero, never "-0.0".
    ['formatSignedDelta a hair below zero', C.formatSignedDelta(-0.04), '+0.0'],
    ['formatSignedDelta negative zero', C.formatSignedDelta(-0), '+0.0'],
    ['formatSignedDelta a hair below zero, 0 decimals', F.formatSignedDelta(-0.2, 0), '+0'],
    ['formatDelta a hair below zero', C.formatDelta(-0.04), '0.0'],
    ['formatTempShort a hair below zero', C.formatTempShort(-0.4, 0), '0°'],
    ['formatTemp a hair below zero °F', F.formatTemp(-17.8), '0.0°F'],
    ['formatDelta still negative', C.formatDelta(-0.05), '-0.1'],
  ])('%s gives %s', (_name, shown, expected) => {
    expect(shown).toBe(expected);
  });

  it.each([
    [C, 0.5, 0.5],
    [F, 0.5, 1],
    [F, 1, 2],
    [F, 0.1, 1],
    [C, 1, 1],
  ])('tempInputStep(%#) of %s gives %s', (f, step, shown) => {
    expect(f.tempInputStep(step)).toBe(shown);
  });

  it.each([-40, 0, 36.6, 100, 212.3, 1e-9])('turns %s °C to °F and back', (celsius) => {
    expect(F.fromDisplayTemp(F.toDisplayTemp(celsius))).toBeCloseTo(celsius, 9);
    expect(F.fromDisplayDelta(F.toDisplayDelta(celsius))).toBeCloseTo(celsius, 9);
    expect(C.fromDisplayTemp(C.toDisplayTemp(celsius))).toBe(celsius);
  });

  it.each([
    [-40, -40],
    [0, 32],
    [100, 212],
  ])('shows %s °C as %s °F', (celsius, fahrenheit) => {
    expect(F.toDisplayTemp(celsius)).toBeCloseTo(fahrenheit, 9);
  });

  it('names the display unit', () => {
    expect([F.tempUnitLetter, F.tempSuffix, C.tempUnitLetter, C.tempSuffix]).toEqual(['F', '°F', 'C', '°C']);
  });

  it.each([
    [{ dt: 150, it: 140.5, at: 25 }, ' · 炉体温 302.0°F · 第 2 路风温 284.9°F · 板载室温 77.0°F'],
    [{ dt: null, it: 100, at: Number.NaN }, ' · 第 2 路风温 212.0°F'],
    [{}, ''],
  ])('extraChannelsText %j', (reading, shown) => {
    expect(F.extraChannelsText(reading)).toBe(shown);
  });
});

describe('control scales', () => {
  const dial = formats({ profile: dialProfile });

  it.each([
    ['no info loaded', undefined],
    ['no profile', null],
    ['empty unit', { power_scale: { unit: '', max: 3300 }, airflow_scale: { unit: ' ', max: 60 } }],
    ['max of 0', { power_scale: { unit: 'W', max: 0 }, airflow_scale: { unit: 'Pa', max: -5 } }],
    ['max not a number', { power_scale: { unit: 'W', max: Number.NaN } }],
  ])('%s reads as the plain percent scale', (_name, profile) => {
    const f = formats({ profile: profile as ControlProfile | null | undefined });
    expect(f.controlScale('power')).toEqual(PLAIN_PERCENT);
    expect(f.controlScale('airflow')).toEqual(PLAIN_PERCENT);
    expect(f.formatControl('power', 55)).toBe('55%');
    expect(f.controlStep('power')).toBe(5);
    expect(f.controlUnit('airflow')).toBe('%');
  });

  it.each([
    ['power shown in watts', dial.formatControl('power', 55), '1815 W'],
    ['airflow shown in pascals', dial.formatControl('airflow', 37.5), '23 Pa'],
    ['any other kind reads airflow', dial.formatControl('airflow_dev', 50), '30 Pa'],
    ['dial delta with a true minus', dial.formatControlDelta('airflow', -10), '\u22126 Pa'],
    ['dial delta of zero', dial.formatControlDelta('power', 0), '+0 W'],
    ['percent delta has no unit', C.formatControlDelta('airflow', -10), '\u221210'],
    ['percent delta upward', C.formatControlDelta('power', 5), '+5'],
    ['missing percent', dial.formatControl('power', null), '--'],
  ])('%s: %s', (_name, shown, expected) => {
    expect(shown).toBe(expected);
  });

  it.each([
    ['power', 1815, 55],
    ['power', 4000, 100],
    ['power', -100, 0],
    ['power', 1000, 30.3],
    ['airflow', 6, 10],
  ])('an entered %s dial value %s is sent as %s', (kind, entered, percent) => {
    expect(dial.fromDialValue(kind, entered)).toBe(percent);
  });

  it.each([
    [{ unit: 'W', max: 3300 }, 100],
    [{ unit: 'Pa', max: 60 }, 2],
    [{ unit: '档', max: 10 }, 1],
    [{ unit: 'x', max: 400 }, 10],
    [{ unit: 'x', max: 4000 }, 100],
    [{ unit: 'x', max: 100 }, 5],
    [{ unit: 'x', max: 1 }, 0.1],
  ])('dial step of %j is %s', (scale, step) => {
    expect(formats({ profile: { power_scale: scale } }).controlStep('power')).toBe(step);
  });

  it.each([
    [{ unit: '档', max: 10 }, 55, 5.5],
    [{ unit: '档', max: 10 }, 33, 3.3],
    [{ unit: 'x', max: 20 }, 33, 7],
    [{ unit: 'W', max: 3300 }, 0.01, 0],
  ])('dial of %j at %s%% is %s', (scale, percent, value) => {
    expect(formats({ profile: { power_scale: scale } }).toDialValue('power', percent)).toBe(value);
  });

  it.each([
    [22.5, 22.5],
    [0, null],
    [60, null],
    [70, null],
    [null, null],
    [undefined, null],
  ])('balance %s of a 60 Pa scale gives %s', (balance, shown) => {
    const f = formats({ profile: { airflow_scale: { unit: 'Pa', max: 60, balance } } });
    expect(f.controlBalance('airflow')).toBe(shown);
  });

  it('has no balance on the plain percent scale', () => {
    expect(C.controlBalance('airflow')).toBeNull();
  });

  it.each([
    [null, 6.5, '6.5'],
    [{ enabled: true, unit: ' rpm ', max: 60, step: 1, usual: 45 }, 45, '45 rpm'],
    [{ enabled: true, unit: '  ', max: 60, step: 1, usual: 45 }, 45, '45'],
    [null, null, '--'],
  ])('formatDrum with drum %j of %s gives %s', (drum, value, shown) => {
    const f = formats({ profile: { drum: drum as DrumSetting | null } });
    expect(f.formatDrum(value)).toBe(shown);
  });

  it('stands in the default drum setting', () => {
    expect(C.drumScale()).toEqual({ enabled: false, unit: '', max: 10, step: 0.5, usual: 7.5 });
  });

  it('reads the profile at each call', () => {
    let profile: ControlProfile | null = null;
    const f = makeFormats({ fahrenheit: false, translate: zhTranslate, profile: () => profile });
    expect(f.formatControl('power', 55)).toBe('55%');
    profile = dialProfile;
    expect(f.formatControl('power', 55)).toBe('1815 W');
  });

  it.each([
    [{ kind: 'power_dev', unit: '%' }, 'power'],
    [{ kind: 'airflow_drying', unit: '%' }, 'airflow'],
    [{ kind: 'charge_temp', unit: '°C' }, '°C'],
    [{ kind: 'power_dev', unit: 's' }, 's'],
    [{ kind: 'other', unit: '%' }, '%'],
  ])('calUnitForScale %j gives unit %s', (row, unit) => {
    expect(calUnitForScale(row).unit).toBe(unit);
  });
});

describe('calibration values and changes', () => {
  const dialF = formats({ fahrenheit: true, profile: dialProfile });
  const drum = formats({ profile: { drum: { enabled: true, unit: 'rpm', max: 60, step: 1, usual: 45 } } });

  it.each([
    ['power', 55, dialF.formatCalValue, '1815 W'],
    ['airflow', 50, C.formatCalValue, '50%'],
    ['drum', 7.456, drum.formatCalValue, '7.46 rpm'],
    ['s', 95.4, C.formatCalValue, '1:35'],
    ['°C', 200, dialF.formatCalValue, '392.0°F'],
    ['°C', 200, C.formatCalValue, '200.0°C'],
    ['%', 12.5, dialF.formatCalValue, '13%'],
    ['power', -10, dialF.formatCalDelta, '\u2212330 W'],
    ['airflow', 5, C.formatCalDelta, '+5'],
    ['drum', -0.5, drum.formatCalDelta, '\u22120.5 rpm'],
    ['drum', 0, drum.formatCalDelta, '0 rpm'],
    ['drum', 1.234, drum.formatCalDelta, '+1.23 rpm'],
    ['s', -12.4, C.formatCalDelta, '-12 秒'],
    ['s', 0, C.formatCalDelta, '0 秒'],
    ['s', 7.6, C.formatCalDelta, '+8 秒'],
    ['°C', -3, dialF.formatCalDelta, '-5.4°F'],
    ['°C', 2, C.formatCalDelta, '+2.0°C'],
    ['°C', 0, C.formatCalDelta, '0.0°C'],
    ['%', -2.4, C.formatCalDelta, '-2%'],
    ['%', 3, C.formatCalDelta, '+3%'],
  ])('%s %s gives %s', (unit, value, format, shown) => {
    expect(format(unit, value)).toBe(shown);
  });

  it('shows seconds through translate', () => {
    expect(formats({ english: true }).formatCalDelta('s', -12.4)).toBe('-12 s');
  });
});

describe('label maps and bean names', () => {
  it('keeps the order of the event and calibration kinds', () => {
    expect(Object.keys(C.eventKindLabels)).toEqual(['charge', 'turning_point', 'yellow', 'first_crack', 'second_crack', 'drop']);
    expect(Object.values(C.calKindLabels).map((l) => l.unit)).toEqual([
      '°C', 's', 's', 's', '°C', '%', '%', '%', '%', '%', '%', 'drum',
    ]);
    expect(C.flavorStyleLabels.balanced).toBe('平衡');
  });

  it.each([
    [{ bean_name: '耶加', label: 'x' }, '耶加'],
    [{ bean_name: null, label: '导入名' }, '导入名'],
    [{ bean_name: '', label: '' }, 'No bean linked'],
  ])('roastBeanName %j gives %s', (row, shown) => {
    expect(formats({ english: true }).roastBeanName(row)).toBe(shown);
  });
});

describe('times, dates and weights', () => {
  it.each([
    [59.5, '1:00'],
    [-5.4, '-0:05'],
    [3600, '60:00'],
    [0, '0:00'],
    [125.4, '2:05'],
    [null, '--:--'],
    [undefined, '--:--'],
    [Number.NaN, '--:--'],
  ])('formatClock %s gives %s', (seconds, shown) => {
    expect(formatClock(seconds)).toBe(shown);
  });

  it.each([
    ['7:5', 425],
    ['7:05', 425],
    [' 7:05 ', 425],
    ['425', 425],
    ['1:75', 135],
    ['12.5', 12.5],
    ['', null],
    ['   ', null],
    ['abc', null],
    ['1:2:3', null],
    ['123:00', null],
  ])('parseClock %j gives %s', (text, seconds) => {
    expect(parseClock(text)).toBe(seconds);
  });

  it.each([
    [600, 510, 15],
    [500, 520, null],
    [0, 0, null],
    [600, 0, null],
    [-600, -510, null],
    [null, 510, null],
    [600, Number.NaN, null],
    [300, 256.789, 14.4],
  ])('weightLossPct(%s, %s) gives %s', (green, roasted, pct) => {
    expect(weightLossPct(green, roasted)).toBe(pct);
  });

  it.each([
    [1.25, '1.3'],
    [null, '--'],
    [Infinity, '--'],
    [-0.02, '0.0'],
  ])('formatOneDecimal %s gives %s', (value, shown) => {
    expect(formatOneDecimal(value)).toBe(shown);
  });

  it('writes a time as local YYYY-MM-DD hh:mm and leaves other texts alone', () => {
    const local = new Date(2026, 0, 5, 7, 3, 59);
    expect(formatDateTime(local.toISOString())).toBe('2026-01-05 07:03');
    expect(formatDateTime('不是时间')).toBe('不是时间');
  });
});
