// The live chart rebuilds its data from scratch on every tick: once a second
// with a real roaster, up to 16 times a second with the simulator at top
// speed. These figures are for a 20-minute (1,200-sample) roast; one tick's
// budget at 16 ticks/s is 62.5 ms for everything the page does.
import { bench, describe } from 'vitest';
import type { Plan, RoastEvent, Sample } from '../src/api/types';
import { planCurve } from '../src/charts/curve';
import { buildChartData, linkGaps, type DisplayUnits } from '../src/charts/data';
import { alertsForSnapshot } from '../src/live/alerts';
import { liveHint } from '../src/live/hints';
import { samplePlan } from '../src/testing/plans';

const PLAN: Plan = samplePlan([0, 120, 240, 360, 480].map((t, i) => ({
    t,
    power: 80 - i * 8,
    airflow: 30 + i * 10,
    note: '',
    power_adjust: 0,
    airflow_adjust: 0,
    drum_adjust: 0,
  })));

const curve = planCurve(PLAN);

function roast(n: number, jitter: number): Sample[] {
  const out: Sample[] = [];
  for (let t = 0; t < n; t++) {
    const bt = curve.bt(t) + Math.sin(t / 7) * jitter;
    out.push({ t, bt, et: bt + 45, ror: t >= 120 ? curve.ror(t) + Math.cos(t / 5) * jitter : null, power: 60, airflow: 40 });
  }
  return out;
}

const SAMPLES = roast(1200, 0.4);
const REFERENCE = roast(1200, 0.8);
const EVENTS: RoastEvent[] = [
  { kind: 'charge', t: 0, bt: 200, et: 240 },
  { kind: 'turning_point', t: 91, bt: 95, et: 180 },
  { kind: 'yellow', t: 301, bt: 150, et: 230 },
  { kind: 'first_crack', t: 482, bt: 196, et: 250 },
];
const CELSIUS: DisplayUnits = { temp: (v) => v, delta: (v) => v };
const FAHRENHEIT: DisplayUnits = { temp: (v) => v * 1.8 + 32, delta: (v) => v * 1.8 };

describe('live chart, 1,200-sample roast', () => {
  bench('data rebuild: samples, plan, events, reference (°C)', () => {
    buildChartData({ samples: SAMPLES, plan: PLAN, events: EVENTS, pad: 60, reference: REFERENCE }, CELSIUS);
  });

  bench('data rebuild: samples, plan, events, reference (°F)', () => {
    buildChartData({ samples: SAMPLES, plan: PLAN, events: EVENTS, pad: 60, reference: REFERENCE }, FAHRENHEIT);
  });

  bench('plan curve fit alone', () => {
    planCurve(PLAN);
  });

  bench('link gaps', () => {
    linkGaps(SAMPLES);
  });

  bench('one tick of page work: data rebuild + link gaps + hint + alerts', () => {
    buildChartData({ samples: SAMPLES, plan: PLAN, events: EVENTS, pad: 60, reference: REFERENCE }, CELSIUS);
    linkGaps(SAMPLES);
    liveHint(PLAN, curve, SAMPLES, EVENTS);
    alertsForSnapshot(
      {
        phase: 'roasting',
        device: { kind: 'sim', name: 'sim', controls_machine: true, has_et: true },
        ctx: { bean_id: null, plan_id: null, plan: PLAN, batch_g: 600 },
        speed: 16,
        auto_follow: false,
        auto_mark: true,
        t: 1199,
        reading: null,
        samples: SAMPLES,
        events: EVENTS,
        controls: [],
        power: 60,
        airflow: 40,
        drum: null,
        saved_roast_id: null,
        recovery: null,
      },
      new Set(),
    );
  });
});
