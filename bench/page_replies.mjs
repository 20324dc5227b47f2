// Large replies for the page benchmarks: the statistics of many roasts and
// a long history list, shaped as the program writes them. The benchmarks
// pass each call through the program and replace only the reply's body, so
// no store of thousands of imported logs is needed to see what the page
// spends on them.
const METRICS = ['total', 'yellow_t', 'fc_t', 'fc_bt', 'dev', 'dtr', 'drop_bt', 'weight_loss', 'score', 'in_band'];
const BEANS = 12;
const FIRST_DAY = Date.UTC(2023, 0, 1);
const DAY_MS = 86_400_000;

const dayText = (i, roasts) => new Date(FIRST_DAY + Math.floor((i * 1100) / roasts) * DAY_MS).toISOString().slice(0, 10);

function values(i) {
  const total = 540 + ((i * 7) % 120);
  const dev = 60 + ((i * 5) % 50);
  return {
    total,
    yellow_t: 240 + (i % 30),
    fc_t: total - dev,
    fc_bt: 190 + (i % 7),
    dev,
    dtr: (dev / total) * 100,
    drop_bt: 200 + (i % 9),
    weight_loss: 13 + (i % 40) / 10,
    score: i % 3 ? null : 80 + (i % 8),
    in_band: 70 + (i % 30),
  };
}

const stat = (key, n) => ({ key, n, median: 10, mean: 10, p10: 8, p90: 12, min: 5, max: 15 });

// The statistics of `roasts` points, told apart by `count` in the overview.
export function analysis(roasts, count = roasts) {
  const points = Array.from({ length: roasts }, (_, i) => ({
    id: `r${i}`,
    number: i + 1,
    day: dayText(i, roasts),
    group: `g${i % BEANS}`,
    name: `Bean ${i % BEANS}`,
    linked: true,
    imported: false,
    folder: null,
    batch_g: 200,
    interrupted: false,
    doubtful: false,
    values: values(i),
    flags: [],
  }));
  const months = [...new Set(points.map((p) => p.day.slice(0, 7)))];
  const medians = Object.fromEntries(METRICS.map((m) => [m, 10]));
  return {
    overview: {
      roasts: count,
      interrupted: 0,
      doubtful: 0,
      groups: BEANS,
      green_kg: roasts * 0.2,
      cupped: Math.floor(roasts / 3),
      weighed: roasts,
      first_day: points[0].day,
      last_day: points[roasts - 1].day,
      recent_30: 40,
      previous_30: 38,
    },
    metrics: METRICS.map((m) => stat(m, roasts)),
    monthly: months.map((month) => ({ month, roasts: 140, green_kg: 28, medians })),
    groups: Array.from({ length: BEANS }, (_, g) => ({
      key: `g${g}`,
      name: `Bean ${g}`,
      linked: true,
      roasts: Math.floor(roasts / BEANS),
      first_day: points[0].day,
      last_day: points[roasts - 1].day,
      medians,
      spread: { total: 20 + g, drop_bt: 1 + g / 10 },
      score_avg: 84,
      best: { id: `r${g}`, number: g + 1, score: 88 },
    })),
    pairs: [{ x: 'dev', y: 'weight_loss', n: roasts, r: 0.52, slope: 0.1, intercept: 5 }],
    flags: [{ kind: 'crash', roasts: 400, share_pct: 8 }],
    points,
    folders: ['shop', 'home'],
    summary: null,
  };
}

export const BEAN_NAMES = ['Kenya Karatu AA', 'Huila Pink Bourbon', 'Guji Hambela', 'Yirgacheffe Konga', 'Santos'];

// The history list of `count` roasts, newest first.
export function historyRows(count) {
  return Array.from({ length: count }, (_, i) => {
    const n = count - i;
    const imported = n % 3 === 0;
    return {
      id: `r${n}`,
      number: n,
      bean_id: imported ? null : `b${n % BEAN_NAMES.length}`,
      bean_name: imported ? null : BEAN_NAMES[n % BEAN_NAMES.length],
      created_at: new Date(Date.UTC(2024, 0, 1) + n * 7_200_000).toISOString(),
      batch_g: 200,
      flavor: imported ? null : { style: ['bright', 'balanced', 'sweet'][n % 3], notes: '' },
      plan_version: imported ? null : 1 + (n % 4),
      summary: {
        total_time: 600 + (n % 60),
        charge_bt: 200,
        tp: { t: 90, bt: 95.2 },
        yellow: { t: 300, bt: 150.4 },
        first_crack: { t: 480 + (n % 30), bt: 196.1 },
        drop: { t: 590 + (n % 40), bt: 208.3 },
        drying_time: 300,
        maillard_time: 180,
        dev_time: 110 + (n % 20),
        dtr: 18.6,
        ror_at_fc: 9.1,
        ror_at_drop: 6.2,
        peak_ror: { t: 120, bt: 20.5 },
        et_at_drop: 240.7,
        deltas: [
          { key: 'fc_t', label: '一爆', delta: n % 20, unit: 's' },
          { key: 'drop_t', label: '出豆', delta: -(n % 15), unit: 's' },
        ],
        avg_abs_dev: 2.1,
        in_band_pct: 80.5,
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
    };
  });
}
