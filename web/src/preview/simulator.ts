// The simulated roaster: the heat model of the native simulator, driven in
// quarter-second steps, with the page's own random numbers.
import type { CueKind } from '../api/types';

export interface SimOptions {
  batchG?: number;
  heatBias?: number;
  density?: number;
  moisture?: number;
}

const STEP_S = 0.25;
const LATENT_J_PER_KG = 2_260_000;

const jitter = (width: number): number => (Math.random() * 2 - 1) * width;

export class SimRoaster {
  readonly batchG: number;
  readonly heatBias: number;
  readonly yellowAt: number;
  readonly crackAt: number;
  drum = 180;
  bean = 25;
  probe = 172;
  env = 177;
  water = 0;
  clock = 0;
  power = 60;
  airflow = 30;
  target = 200;
  private chargedAt: number | null = null;
  private crackedAt: number | null = null;
  private yellowed = false;
  private pending: CueKind[] = [];

  constructor(options: SimOptions = {}) {
    this.batchG = options.batchG ?? 600;
    this.heatBias = options.heatBias ?? 1;
    const density = options.density ?? 720;
    const moisture = options.moisture ?? 11;
    this.yellowAt = 158 + (density - 720) / 40 + (moisture - 11) * 0.8 + jitter(1.5);
    this.crackAt = 196 + (1.2 * (density - 720)) / 40 + jitter(1.5);
  }

  get charged(): boolean {
    return this.chargedAt !== null;
  }

  charge(moisturePct = 11): void {
    this.bean = 25;
    this.water = ((this.batchG / 1000) * moisturePct) / 100;
    this.chargedAt = this.clock;
    this.crackedAt = null;
    this.yellowed = false;
  }

  drop(): void {
    this.chargedAt = null;
  }

  // One second of roaster time: the reading and the cues it raised.
  read(): { bt: number; et: number; cues: CueKind[] } {
    for (let i = 0; i < 4; i++) this.step(STEP_S);
    const cues = this.pending;
    this.pending = [];
    return { bt: this.probe + jitter(0.1), et: this.env + jitter(0.4), cues };
  }

  private step(dt: number): void {
    this.clock += dt;
    if (this.chargedAt === null) this.idleStep(dt);
    else this.roastStep(dt, this.clock - this.chargedAt);
  }

  private idleStep(dt: number): void {
    const aim = this.target + 12;
    this.drum += Math.max(-0.8, Math.min(0.8, (aim - this.drum) * 0.04)) * dt;
    this.probe += ((this.drum - 12 - this.probe) * dt) / 20;
    this.env += ((this.drum - 3 - this.env) * dt) / 8;
  }

  private roastStep(dt: number, sinceCharge: number): void {
    const m = this.batchG / 1000;
    const P = this.power / 100;
    const A = this.airflow / 100;
    const k = m / 0.6;
    const heater = 4450 * this.heatBias * k ** 0.85 * P;
    const drumCapacity = 10000 * Math.sqrt(k);
    const intoBeans = 6 * k ** 0.8 * (1 + 0.5 * A) * (this.drum - this.bean);
    const loss = (6 + 10 * A) * (this.drum - 25);
    const s = 1 / (1 + Math.exp(-(this.bean - 105) / 10));
    const sinceCrack = this.crackedAt === null ? null : this.clock - this.crackedAt;
    const h = sinceCrack !== null && sinceCrack <= 60 ? 1.2 * Math.exp(-sinceCrack / 25) : 0;
    const evaporation = Math.min(this.water / dt, 0.003 * this.water * s * (1 + h));
    const own = this.bean > 190 ? Math.min(1, (this.bean - 190) / 15) * 60 * k : 0;
    const beanCapacity = m * 1300 + this.water * 4186;
    this.drum += ((heater - intoBeans - loss) / drumCapacity) * dt;
    this.bean += ((intoBeans - evaporation * LATENT_J_PER_KG + own) / beanCapacity) * dt;
    this.water = Math.max(0, this.water - evaporation * dt);
    this.probe += ((this.bean + 0.05 * (this.drum - this.bean) - this.probe) * dt) / 30;
    this.env += ((this.drum - 0.18 * (this.drum - this.bean) - this.env) * dt) / 8;
    if (!this.yellowed && sinceCharge > 90 && this.probe >= this.yellowAt) {
      this.yellowed = true;
      this.pending.push('yellowing');
    }
    if (this.crackedAt === null && sinceCharge > 240 && this.probe >= this.crackAt) {
      this.crackedAt = this.clock;
      this.pending.push('first_crack');
    }
  }
}
