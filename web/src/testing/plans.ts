// A plain rules plan for tests and benchmarks: charge at 200 °C, turning
// point at 90 s, yellowing at 300 s, first crack at 480 s, drop at 600 s.
import type { Plan } from '../api/types';

export function samplePlan(ops: Plan['ops'] = []): Plan {
  return {
    charge_temp: 200,
    tp: { t: 90, bt: 95 },
    yellow: { t: 300, bt: 150 },
    first_crack: { t: 480, bt: 196 },
    drop: { t: 600, bt: 226 },
    ops,
    rationale: [],
    watch: [],
    source: 'rules',
    model: null,
    applied: [],
  };
}
