import { describe, expect, it } from 'vitest';
import type { MachineProfile, SyncStatus } from '../api/types';
import { balanceFits, formValues, hbDefaults, modbusDefaults, pickLikelyPort, profileToSave, shownOffsets } from './machineForm';
import { creditFormat, featureLabel, passwordProblem, syncLine, timeAgo } from './accountTexts';
import { aiChanged, environmentOf, testResultText, usageLine } from './aiTexts';
import { downloadFigures } from './updateFigures';

// Fills {0}, {1}, … so the tests read the Chinese texts as written.
const fill = (text: string, ...values: unknown[]) => text.replace(/\{(\d+)\}/g, (_, i: string) => String(values[Number(i)]));

function storedProfile(): MachineProfile {
  return {
    name: 'RE zed',
    capacity_g: 1000,
    default_batch_g: 600,
    notes: '',
    device: 'hb',
    hb: { port: '/dev/ttyUSB0', timeout_ms: 900, extra: false, swap: true },
    power_scale: { unit: 'W', max: 3300, balance: 1200 },
    airflow_scale: { unit: 'Pa', max: 60, balance: 22.5 },
    drum: { enabled: true, unit: 'rpm', max: 90, step: 5, usual: 60 },
    modbus: {
      ...modbusDefaults,
      bt: { ...modbusDefaults.bt, enabled: false, register: 7 },
      et: { ...modbusDefaults.et, register: 9, divisor: 100 },
    },
    sim_heat_bias: 1,
    ror_window: 30,
  };
}

describe('the profile saved from the machine form', () => {
  it('keeps the box settings and the stored bt switch when the device turns to Modbus', () => {
    const stored = storedProfile();
    const saved = profileToSave(stored, {
      device: 'modbus',
      modbus: { transport: 'tcp', host: '127.0.0.1', tcp_port: 5020, bt: { slave: 3, register: 1 } },
    });
    expect(saved.device).toBe('modbus');
    expect(saved.hb).toEqual(stored.hb);
    expect(saved.modbus).toMatchObject({ transport: 'tcp', host: '127.0.0.1', tcp_port: 5020, baud: 9600 });
    expect(saved.modbus.bt).toEqual({ ...stored.modbus.bt, slave: 3, register: 1, enabled: false });
  });

  it('sends ET switched off with its stored channel values', () => {
    const stored = storedProfile();
    const saved = profileToSave(stored, { modbus: { et: { enabled: false } } });
    expect(saved.modbus.et).toEqual({ ...stored.modbus.et, enabled: false });
    expect(saved.modbus.bt).toEqual(stored.modbus.bt);
  });

  it('replaces submitted groups whole, dropping the power balance that has no field', () => {
    const stored = storedProfile();
    const saved = profileToSave(stored, {
      power_scale: { unit: 'kW', max: 3.3 },
      airflow_scale: { unit: 'Pa', max: 60, balance: null },
      hb: { ...hbDefaults, port: 'COM3' },
    });
    expect(saved.power_scale).toEqual({ unit: 'kW', max: 3.3 });
    expect(saved.airflow_scale.balance).toBeNull();
    expect(saved.hb).toEqual({ ...hbDefaults, port: 'COM3' });
  });

  it('turns the drum off keeping its stored unit, scale and usual speed', () => {
    const stored = storedProfile();
    expect(profileToSave(stored, { drum: { enabled: false } }).drum).toEqual({ ...stored.drum, enabled: false });
  });

  it('leaves the stored profile untouched', () => {
    const stored = storedProfile();
    const copy = structuredClone(stored);
    profileToSave(stored, { name: 'x', modbus: { bt: { slave: 9 } }, drum: { max: 1 } });
    expect(stored).toEqual(copy);
  });

  it('shows a scale without unit or full scale as percent of 100', () => {
    const stored = storedProfile();
    const bare = { ...stored, power_scale: { unit: '', max: undefined as unknown as number } };
    expect(formValues(bare).power_scale).toMatchObject({ unit: '%', max: 100 });
    expect(formValues(stored).airflow_scale).toEqual(stored.airflow_scale);
  });
});

describe('the likely roaster port', () => {
  it.each([
    ['a USB adapter after an unknown port', ['/dev/cu.Bluetooth-Incoming-Port', '/dev/cu.usbserial-1420'], '/dev/cu.usbserial-1420'],
    ['the CH340 name', ['/dev/cu.debug', '/dev/cu.wchusbserial110'], '/dev/cu.wchusbserial110'],
    ['the CP210x name in any case', ['/dev/cu.slab_usbtouart'], '/dev/cu.slab_usbtouart'],
    ['a Windows port with a digit', ['COMPAQ', 'COM4'], 'COM4'],
    ['a Linux USB serial device', ['/dev/ttyS0', '/dev/ttyUSB0'], '/dev/ttyUSB0'],
    ['a Linux modem-class device', ['/dev/ttyS0', '/dev/ttyACM1'], '/dev/ttyACM1'],
    ['a Linux Bluetooth serial device', ['/dev/ttyS0', '/dev/rfcomm0'], '/dev/rfcomm0'],
    ['a USB name before an hb name', ['/dev/cu.HBroaster', '/dev/ttyUSB0'], '/dev/ttyUSB0'],
    ['the hb name when nothing is USB', ['/dev/cu.debug', '/dev/cu.HBroaster'], '/dev/cu.HBroaster'],
    ['nothing when no name matches', ['/dev/ttyS0', '/dev/cu.debug'], null],
    ['nothing from an empty list', [], null],
  ])('picks %s', (_, names, expected) => {
    expect(pickLikelyPort(names.map((name) => ({ name })))).toBe(expected);
  });
});

describe('the airflow balance', () => {
  it.each([
    [null, 60, true],
    [undefined, 60, true],
    [22.5, 60, true],
    [0, 60, false],
    [60, 60, false],
    [61, 60, false],
    [-1, 60, false],
  ])('balance %s on full scale %s fits: %s', (balance, max, fits) => {
    expect(balanceFits(balance, max)).toBe(fits);
  });
});

describe('the machine correction shown', () => {
  const offsets = { power_drying: 5, drum: 0.5, charge_temp: 0 };
  it.each([
    [false, ['power_drying']],
    [true, ['power_drying', 'drum']],
  ])('with drum speed recorded %s shows %j', (drumOn, kinds) => {
    expect(shownOffsets(offsets, drumOn).map(([kind]) => kind)).toEqual(kinds);
  });
});

describe('the account figures', () => {
  it('rounds credit to one decimal in the locale form', () => {
    expect(creditFormat(1234.56, 'en-US')).toBe('1,234.6');
    expect(creditFormat(12.34, 'en-US')).toBe('12.3');
  });

  it('names known features and shows unknown keys as they are', () => {
    expect(featureLabel('plan', fill)).toBe('方案');
    expect(featureLabel('x', fill)).toBe('x');
  });

  it.each([
    ['a new password of 7 characters', '1234567', '1234567', '密码至少要 8 位'],
    ['two different passwords', '12345678', '12345679', '两次输入的密码不一样'],
    ['a good password', '12345678', '12345678', null],
  ])('checks %s', (_, password, repeated, problem) => {
    expect(passwordProblem(password, repeated)).toBe(problem);
  });

  const now = Date.parse('2026-03-01T12:00:00Z');
  const ago = (ms: number) => new Date(now - ms).toISOString();
  it.each([
    ['30 seconds ago', ago(30_000), '刚刚'],
    ['a time in the future', ago(-600_000), '刚刚'],
    ['five minutes ago', ago(300_000), '5 分钟前'],
    ['59.6 minutes ago (rounds to an hour)', ago(59.6 * 60_000), new Date(now - 59.6 * 60_000).toLocaleString()],
  ])('tells the time of %s', (_, stamp, text) => {
    expect(timeAgo(stamp, now, fill)).toBe(text);
  });

  const status = (over: Partial<SyncStatus>): SyncStatus => ({
    signed_in: true,
    enabled: true,
    running: false,
    last_at: null,
    beans: 0,
    roasts: 0,
    stock: false,
    waiting: 0,
    error: null,
    ...over,
  });
  it.each([
    ['sync off, even with an error', status({ enabled: false, error: '没有网络' }), '同步已关闭，新的炉次不会上传。'],
    ['an error', status({ error: '没有网络', waiting: 3 }), '<没有网络>'],
    ['waiting rows', status({ waiting: 3 }), '正在同步，还剩 3 条…'],
    ['a finished sync with stock', status({ last_at: ago(0), beans: 2, roasts: 5, stock: true }), '已同步 2 支豆子、5 锅，刚刚；库存与网页双向同步'],
    ['nothing yet', status({}), '登录后一分钟内开始同步。'],
  ])('reads the sync line for %s', (_, s, line) => {
    expect(syncLine(s, now, fill, (t) => `<${t}>`)).toBe(line);
  });
});

describe('the AI pane', () => {
  it.each([
    ['http://s', 'staging'],
    ['http://p', 'production'],
    ['http://127.0.0.1:9', 'custom'],
  ])('places %s as %s', (url, env) => {
    expect(environmentOf(url, 'http://s', 'http://p')).toBe(env);
  });

  it('sees a change in any of the three settings', () => {
    const stored = { base_url: 'a', model: 'b', complete_model: '' };
    expect(aiChanged({ ...stored }, stored)).toBe(false);
    expect(aiChanged({ ...stored, complete_model: 'gemini_flash' }, stored)).toBe(true);
  });

  it('shows the reply time in seconds with one decimal', () => {
    expect(testResultText({ model: 'gemini_flash', reply: 'OK', ms: 2345 }, fill)).toBe('连通：gemini_flash 回复「OK」，用时 2.3 秒');
  });

  const row = { task: 'autocomplete', calls: 7, input_tokens: 1200, output_tokens: 260 };
  it.each([
    ['no autocomplete row', [{ ...row, task: 'plan' }], null],
    ['no average time', [row], '最近 30 天补全了 7 次，共约 1.5 千 token。'],
    ['an average time', [{ ...row, avg_ms: 850 }], '最近 30 天补全了 7 次，共约 1.5 千 token，平均 0.9 秒出一次。'],
  ])('reads the usage line with %s', (_, rows, line) => {
    expect(usageLine(rows, fill)).toBe(line);
  });
});

describe('the download figures', () => {
  it.each([
    [4_000_000, 12_000_000, { known: true, percent: 33, megabytes: '4.0 / 12.0 MB' }],
    [4_000_000, null, { known: false, percent: 0, megabytes: '' }],
    [null, 0, { known: false, percent: 0, megabytes: '' }],
  ])('done %s of %s', (done, total, figures) => {
    expect(downloadFigures(done, total)).toEqual(figures);
  });
});
