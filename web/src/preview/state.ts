// Everything the preview knows, in memory: settings, records and stock,
// seeded with sample data when the module loads and lost on reload.
import type {
  AdvisorBrief,
  AdvisorPrefs,
  AiSettings,
  Answer,
  Bean,
  BeanInfo,
  CalOffsets,
  CalProposal,
  KeyStatus,
  Lot,
  MachineProfile,
  PlanRecord,
  Prefs,
  PurchaseAdvice,
  RoastRecord,
  RoastedDefaults,
  StockMove,
  UpdateStatus,
  Week,
  Brew,
} from '../api/types';
import { pageStorage, readDisplaySettings } from '../i18n/displayPrefs';
import { hbDefaults, modbusDefaults } from '../shared/deviceDefaults';
import { fitDrum, rulePlan } from './rulePlan';
import { dayAgo, isoAt, newId } from './util';

export { hbDefaults, modbusDefaults };

export function defaultMachine(): MachineProfile {
  return {
    name: 'RE zed',
    capacity_g: 1000,
    default_batch_g: 600,
    notes: '',
    device: 'sim',
    hb: { ...hbDefaults },
    power_scale: { unit: '%', max: 100, balance: null },
    airflow_scale: { unit: '%', max: 100, balance: null },
    drum: { enabled: false, unit: '', max: 10, step: 0.5, usual: 7.5 },
    modbus: structuredClone(modbusDefaults),
    sim_heat_bias: 1,
    ror_window: 30,
  };
}

export interface RoastedLotState {
  id: string;
  bean_id: string;
  roast_id: string | null;
  roasted_at: string;
  green_g: number;
  roasted_g: number;
  note: string;
}

export interface RoastedMoveState {
  id: string;
  lot_id: string;
  created_at: string;
  kind: 'roast' | 'reweigh' | 'out' | 'count' | 'undo';
  reason: string | null;
  grams: number;
  note: string;
  undoes: string | null;
}

export interface RoastedBeanSetting {
  brew: Brew;
  rest: number | null;
  peak: number | null;
  min: number | null;
}

export interface AccountState {
  signedIn: boolean;
  email: string;
  creditLeft: number;
  creditUsed: number;
  hasPassword: boolean;
  syncEnabled: boolean;
  cloudDeleted: boolean;
  devicePolls: number;
  pendingEmail: string | null;
  password: string;
}

const display = readDisplaySettings(pageStorage());
const pageLanguage = (): string => display.language;
const pageUnit = (): string => (display.fahrenheit ? 'F' : 'C');
const pageQuery = (): URLSearchParams => new URLSearchParams(globalThis.location?.search ?? '');

// Beans put away as used up; they stay in the stock list, last.
export const archived = new Set<string>();

export const SAMPLE_CODE = '246810';
export const DEMO_PASSWORD = 'preview-2468';

// The two built-in gateway addresses; the AI settings start on the staging one,
// as a fresh install of the real program does.
export const STAGING_URL = 'https://staging.gateway.example.test';
export const PROD_URL = 'https://gateway.example.test';

export const db = {
  ai: { base_url: STAGING_URL, model: 'gemini_pro', complete_model: 'gemini_flash' } as AiSettings,
  key: { state: 'ready', source: 'gcloud', note: null } as KeyStatus,
  manualKey: null as string | null,
  machine: defaultMachine(),
  machineOffsets: {} as CalOffsets,
  prefs: {
    sound: true,
    sound_volume: 0.6,
    language: pageLanguage(),
    temp_unit: pageUnit(),
    currency: pageLanguage() === 'en' ? '$' : '¥',
    ai_autocomplete: false,
    local_complete: true,
  } as Prefs,
  completions: 0,
  beans: [] as Bean[],
  plans: [] as PlanRecord[],
  roasts: [] as RoastRecord[],
  calibrations: new Map<string, CalProposal>(),
  lots: [] as Lot[],
  moves: [] as StockMove[],
  pinned: new Map<string, string>(),
  lowStock: new Map<string, number>(),
  roastedLots: [] as RoastedLotState[],
  roastedMoves: [] as RoastedMoveState[],
  skipped: new Set<string>(),
  roastedDefaults: { rest_filter_days: 7, rest_espresso_days: 14, peak_days: 21 } as RoastedDefaults,
  roastedBeans: new Map<string, RoastedBeanSetting>(),
  advisor: {
    purchase: null as PurchaseAdvice | null,
    week: null as Week | null,
    brief: null as AdvisorBrief | null,
    asks: [] as Answer[],
    prefs: { lead_days: 14, auto_brief: false } as AdvisorPrefs,
  },
  account: {
    signedIn: false,
    email: '',
    creditLeft: 0,
    creditUsed: 0,
    hasPassword: false,
    syncEnabled: false,
    cloudDeleted: false,
    devicePolls: 0,
    pendingEmail: null,
    password: DEMO_PASSWORD,
  } as AccountState,
  update: { state: 'idle', current: '0.1.0-preview', content: null } as UpdateStatus,
  imported: false,
};

/** A new bean record in the store, made `daysOld` days ago. */
export function addBean(info: BeanInfo, daysOld: number): Bean {
  const bean: Bean = {
    id: newId('bean'),
    info,
    calibration: { flavor: null, targets: {}, bean_offsets: {}, machine_offsets: {} },
    created_at: isoAt(daysOld),
    updated_at: isoAt(daysOld),
    roast_count: 0,
    last_roast_at: null,
    stock_g: null,
    green_price: null,
    low_stock_g: null,
    lot: null,
  };
  db.beans.push(bean);
  return bean;
}

interface LotSeed {
  label: string;
  supplier?: string;
  days: number;
  grams: number;
  price?: number | null;
  extra?: number | null;
  moisture?: number | null;
  density?: number | null;
}

export function addLotRecord(beanId: string, seed: LotSeed): Lot {
  const price = seed.price ?? null;
  const extra = seed.extra ?? null;
  const lot: Lot = {
    id: newId('lot'),
    bean_id: beanId,
    label: seed.label,
    supplier: seed.supplier ?? '',
    received_on: dayAgo(seed.days),
    price_per_kg: price,
    extra_cost: extra,
    moisture: seed.moisture ?? null,
    density: seed.density ?? null,
    note: '',
    created_at: isoAt(seed.days),
    closed_at: null,
    received_g: seed.grams,
    left_g: seed.grams,
    cost_per_kg: price === null ? null : price + (extra ?? 0) / (seed.grams / 1000),
    age_days: seed.days,
    current: false,
  };
  db.lots.push(lot);
  return lot;
}

function seed(): void {
  const q = pageQuery();
  const yirga = addBean(
    {
      name: '耶加雪菲 孔加 G1',
      origin: '埃塞俄比亚 · 耶加雪菲',
      process: '水洗',
      variety: '埃塞原生种',
      altitude: '1950–2200',
      density: 742,
      moisture: 10.8,
      notes: '',
    },
    160,
  );
  const huila = addBean(
    {
      name: '薇拉 粉红波旁',
      origin: '哥伦比亚 · 薇拉',
      process: '厌氧日晒',
      variety: '粉红波旁',
      altitude: '1750',
      density: 718,
      moisture: 11.4,
      notes: '',
    },
    220,
  );
  const y1 = addLotRecord(yirga.id, {
    label: 'YC-2409-03',
    supplier: '云南咖啡生豆商',
    days: 70,
    grams: 6000,
    price: 138,
    extra: 120,
    moisture: 10.6,
  });
  addLotRecord(yirga.id, { label: 'YC-2411-01', supplier: '云南咖啡生豆商', days: 5, grams: 10000, price: 152, extra: 150, moisture: 10.9 });
  const h1 = addLotRecord(huila.id, { label: 'HU-2404-12', supplier: '哥伦比亚直采', days: 210, grams: 3000, price: 186 });
  for (const lot of db.lots) pushMove(lot, 'receive', lot.received_g, null, '', lot.created_at);
  for (let i = 0; i < 12; i++) {
    const lot = i < 9 ? y1 : h1;
    lot.left_g -= 600;
    pushMove(lot, 'roast', -600, null, '', isoAt(20 - i * 1.5));
  }
  db.lowStock.set(huila.id, 2000);

  const roastedSeed = (beanId: string, days: number, roasted: number, outs: [string, number][]) => {
    const lot: RoastedLotState = { id: newId('rlot'), bean_id: beanId, roast_id: null, roasted_at: isoAt(days), green_g: 600, roasted_g: roasted, note: '' };
    db.roastedLots.push(lot);
    db.roastedMoves.push({ id: newId('rmove'), lot_id: lot.id, created_at: lot.roasted_at, kind: 'roast', reason: null, grams: roasted, note: '', undoes: null });
    for (const [reason, grams] of outs)
      db.roastedMoves.push({ id: newId('rmove'), lot_id: lot.id, created_at: isoAt(days / 2), kind: 'out', reason, grams: -grams, note: '', undoes: null });
  };
  roastedSeed(yirga.id, 2, 507, []);
  roastedSeed(yirga.id, 9, 510, [['sold', 250], ['cupping', 30]]);
  roastedSeed(huila.id, 24, 498, [['sold', 300]]);
  db.roastedBeans.set(huila.id, { brew: 'filter', rest: null, peak: null, min: 1500 });

  const plan = fitDrum(rulePlan('balanced', 600, yirga.info.density ?? null, yirga.info.process), db.machine.drum);
  db.plans.push({
    id: newId('plan'),
    bean_id: yirga.id,
    version: 1,
    created_at: isoAt(100),
    flavor: { style: 'balanced', notes: '' },
    batch_g: 600,
    base_plan: plan,
    plan,
    note: '',
    lot: { lot_id: null, label: 'YC-2406-02', received_on: dayAgo(150), moisture: 11.8, density: null },
  });

  if (q.get('key') === 'checking') db.key = { state: 'checking', source: null, note: null };
  if (q.get('key') === 'missing')
    db.key = { state: 'missing', source: null, note: 'gcloud 需要重新登录。在终端运行 gcloud auth login，然后点「重新获取」。' };
  if (q.get('stock') === 'many') seedManyBeans();
}

function seedManyBeans(): void {
  const names = ['肯尼亚 AA', '危地马拉 安提瓜', '巴拿马 瑰夏', '哥斯达黎加 塔拉珠', '卢旺达 布瓦', '印尼 曼特宁',
    '云南 保山', '巴西 喜拉多', '秘鲁 卡哈马卡', '萨尔瓦多 帕卡马拉', '洪都拉斯 圣芭芭拉', '布隆迪 卡扬扎'];
  names.forEach((name, i) => {
    const bean = addBean({ name, origin: name.split(' ')[0], process: i % 3 ? '水洗' : '日晒', variety: '', altitude: '', density: null, moisture: null, notes: '' }, 30 + i * 15);
    const grams = i === 4 ? 0 : i % 4 === 0 ? 400 : 1000 + i * 500;
    const lot = addLotRecord(bean.id, { label: `S-${i + 1}`, supplier: '样品商', days: 10 + i * 17, grams: Math.max(grams, 1000), price: 120 + i * 5 });
    pushMove(lot, 'receive', lot.received_g, null, '', lot.created_at);
    if (grams < lot.received_g) {
      pushMove(lot, 'adjust', grams - lot.left_g, null, '', lot.created_at);
      lot.left_g = grams;
    }
    if (i === 4) {
      lot.closed_at = isoAt(3);
      archived.add(bean.id);
    }
  });
}

export function beanById(id: string | null | undefined): Bean | undefined {
  return db.beans.find((b) => b.id === id);
}

export function pushMove(
  lot: Lot,
  kind: StockMove['kind'],
  grams: number,
  roast: RoastRecord | null,
  note: string,
  at?: string,
  extra: Partial<StockMove> = {},
): StockMove {
  const bean = beanById(lot.bean_id);
  const move: StockMove = {
    id: newId('move'),
    lot_id: lot.id,
    bean_id: lot.bean_id,
    bean_name: bean?.info.name ?? '',
    lot_label: lot.label,
    lot_received_on: lot.received_on,
    created_at: at ?? new Date().toISOString(),
    kind,
    grams,
    roast_id: roast?.id ?? null,
    roast_number: roast?.number ?? null,
    note,
    short_g: null,
    undoes: null,
    undone: false,
    ...extra,
  };
  db.moves.push(move);
  return move;
}

seed();
