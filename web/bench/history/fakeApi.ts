// The history page's back end for the benchmark: 5,000 roasts, answered at once.
import type { Bean, RoastRow } from '../../src/api/types';

const BEANS = ['Kenya Karatu AA', 'Huila Pink Bourbon', 'Guji Hambela', 'Yirgacheffe Konga', 'Santos'];

export const ROWS: RoastRow[] = Array.from({ length: 5000 }, (_, i) => {
  const n = 5000 - i;
  const imported = n % 3 === 0;
  return {
    id: `r${n}`,
    number: n,
    bean_id: imported ? null : `b${n % BEANS.length}`,
    bean_name: imported ? null : BEANS[n % BEANS.length],
    created_at: new Date(Date.UTC(2024, 0, 1) + n * 7_200_000).toISOString(),
    batch_g: 200,
    flavor: imported ? null : { style: (['bright', 'balanced', 'sweet'] as const)[n % 3], notes: '' },
    plan_version: imported ? null : 1 + (n % 4),
    summary: {
      total_time: 600,
      charge_bt: 200,
      tp: { t: 90, bt: 95 },
      yellow: { t: 300, bt: 150 },
      first_crack: { t: 480, bt: 196 },
      drop: { t: 590, bt: 208 },
      drying_time: 300,
      maillard_time: 180,
      dev_time: 110,
      dtr: 18.6,
      ror_at_fc: 9,
      ror_at_drop: 6,
      peak_ror: { t: 120, bt: 20 },
      et_at_drop: 240,
      deltas: [
        { key: 'fc_t', label: '一爆', delta: n % 20, unit: 's' },
        { key: 'drop_t', label: '出豆', delta: -(n % 15), unit: 's' },
      ],
      avg_abs_dev: 2,
      in_band_pct: 80,
      ror_gap_maillard: null,
      flags: [],
    },
    has_cupping: n % 4 === 0,
    calibration_state: n % 5 === 0 ? 'adopted' : null,
    score: n % 4 === 0 ? 84 : null,
    label: imported ? `Import ${n}` : null,
    folder: imported ? `Artisan/${2024 + (n % 3)}` : null,
    imported,
    adjusted: [],
    doubts: n % 50 === 0 ? ['weight loss out of range'] : [],
    weight_loss_pct: 13.5,
    color_ground: null,
  } as RoastRow;
});

const BEAN_LIST = BEANS.map((name, i) => ({ id: `b${i}`, info: { name } }) as unknown as Bean);

export const backendApi = {
  listRoasts: () => Promise.resolve(ROWS),
  listBeans: () => Promise.resolve(BEAN_LIST),
  getRoast: () => Promise.reject(new Error('not in this benchmark')),
};
