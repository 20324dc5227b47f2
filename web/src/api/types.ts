// The records the back end sends and takes, in the shape of their JSON.
// Keys are snake_case as the back end writes them; an absent optional value
// arrives as null (or is left out where the back end omits it).

// ---------------------------------------------------------------- roast core

export type Phase = 'idle' | 'preheat' | 'roasting' | 'done';

export type EventKind =
  | 'charge'
  | 'turning_point'
  | 'yellow'
  | 'first_crack'
  | 'second_crack'
  | 'drop';

// The kinds a roaster may mark by hand (roast_mark / roast_unmark).
export type MarkKind = Exclude<EventKind, 'charge' | 'drop'>;

export type CueKind = 'yellowing' | 'first_crack';

// °C; dt drum body, it second air probe, at board temperature.
export interface Reading {
  bt: number;
  et: number;
  dt?: number | null;
  it?: number | null;
  at?: number | null;
}

// One recorded point; t is seconds since charge, ror °C/min.
export interface Sample {
  t: number;
  bt: number;
  et: number;
  ror?: number | null;
  power: number;
  airflow: number;
  drum?: number | null;
  dt?: number | null;
  it?: number | null;
  at?: number | null;
}

export interface RoastEvent {
  kind: EventKind;
  t: number;
  bt: number;
  et: number;
  auto?: boolean;
}

// source: "start", "plan", "manual" or "artisan".
export interface ControlChange {
  t: number;
  power: number;
  airflow: number;
  drum?: number | null;
  source: string;
}

export interface Point {
  t: number;
  bt: number;
}

export interface PlanOp {
  t: number;
  power: number;
  airflow: number;
  drum?: number | null;
  note: string;
  // Left out by the back end when 0.
  power_adjust?: number;
  airflow_adjust?: number;
  drum_adjust?: number;
}

export interface Plan {
  charge_temp: number;
  tp: Point;
  yellow: Point;
  first_crack: Point;
  drop: Point;
  ops: PlanOp[];
  rationale: string[];
  watch: string[];
  source: string;
  model?: string | null;
  applied: string[];
}

export type FlavorStyle = 'bright' | 'balanced' | 'sweet';

export interface FlavorTarget {
  style: FlavorStyle;
  notes: string;
}

export interface BeanInfo {
  name: string;
  origin: string;
  process: string;
  variety: string;
  altitude: string;
  density?: number | null;
  moisture?: number | null;
  notes: string;
}

export type CalKind =
  | 'charge_temp'
  | 'drying_time'
  | 'maillard_time'
  | 'dev_time'
  | 'drop_temp'
  | 'power_drying'
  | 'power_maillard'
  | 'power_dev'
  | 'airflow_drying'
  | 'airflow_maillard'
  | 'airflow_dev'
  | 'drum';

export const CAL_KINDS: readonly CalKind[] = [
  'charge_temp',
  'drying_time',
  'maillard_time',
  'dev_time',
  'drop_temp',
  'power_drying',
  'power_maillard',
  'power_dev',
  'airflow_drying',
  'airflow_maillard',
  'airflow_dev',
  'drum',
];

export type CalOffsets = Partial<Record<CalKind, number>>;

export interface CalChange {
  id: string;
  kind: CalKind;
  scope: 'bean' | 'machine';
  delta: number;
  ai_delta: number | null;
  from: number;
  reason: string;
  expected: string;
  origin: 'ai' | 'human_edited' | 'human_added';
  enabled: boolean;
}

export interface CalibrationState {
  flavor: FlavorStyle | null;
  targets: CalOffsets;
  bean_offsets: CalOffsets;
  machine_offsets: CalOffsets;
}

export interface Flag {
  kind: string;
  t: number;
  text: string;
}

export interface Delta {
  key: string;
  label: string;
  planned: number;
  actual: number;
  delta: number;
  unit: string;
}

export interface Summary {
  total_time: number;
  charge_bt: number;
  tp: Point | null;
  yellow: Point | null;
  first_crack: Point | null;
  drop: Point | null;
  drying_time: number | null;
  maillard_time: number | null;
  dev_time: number | null;
  dtr: number | null;
  ror_at_fc: number | null;
  ror_at_drop: number | null;
  peak_ror: Point | null;
  et_at_drop: number | null;
  deltas: Delta[];
  avg_abs_dev: number | null;
  in_band_pct: number | null;
  ror_gap_maillard: number | null;
  flags: Flag[];
  interrupted?: boolean;
}

// --------------------------------------------------------------- live engine

export type DeviceKind = 'sim' | 'hb' | 'modbus';

export interface DeviceInfo {
  kind: DeviceKind | string;
  name: string;
  controls_machine: boolean;
  has_et: boolean;
  raw?: string | null;
}

export interface RoastContext {
  bean_id: string | null;
  plan_id: string | null;
  plan: Plan | null;
  batch_g: number;
  flavor?: FlavorTarget | null;
  density?: number | null;
  moisture?: number | null;
}

export type Recovery =
  | { kind: 'resumed'; gap_s: number }
  | { kind: 'saved'; roast_id: string; number: number; elapsed: number }
  | { kind: 'dropped'; elapsed: number };

export interface Snapshot {
  phase: Phase;
  device: DeviceInfo;
  ctx: RoastContext;
  speed: number;
  auto_follow: boolean;
  auto_mark: boolean;
  t: number | null;
  reading: Reading | null;
  samples: Sample[];
  events: RoastEvent[];
  controls: ControlChange[];
  power: number;
  airflow: number;
  drum: number | null;
  saved_roast_id: string | null;
  recovery: Recovery | null;
}

// The "roast://tick" payload.
export interface Tick {
  phase: Phase;
  t: number | null;
  reading: Reading | null;
  sample: Sample | null;
  events: RoastEvent[];
  cues: CueKind[];
  power: number;
  airflow: number;
  drum: number | null;
  applied_op: PlanOp | null;
  dropped: boolean;
  error: string | null;
  age_s?: number | null;
}

export interface AlertParams {
  op_lead: number;
  op_late: number;
  fc_near: number;
  drop_near_bt: number;
  drop_near_t: number;
}

export interface HintParams {
  band: number;
  ror_gap: number;
  plan_ror_after_tp: number;
  ahead_after_tp: number;
  dev_after_fc: number;
  flick_window: number;
  flick_samples: number;
  flick_rise: number;
  low_ror: number;
}

export interface LiveParams {
  alerts: AlertParams;
  hints: HintParams;
}

// ------------------------------------------------------------------ machine

export interface ControlScale {
  unit: string;
  max: number;
  balance?: number | null;
}

export interface DrumSetting {
  enabled: boolean;
  unit: string;
  max: number;
  step: number;
  usual: number;
}

export interface HbConfig {
  port: string;
  timeout_ms: number;
  extra: boolean;
  swap: boolean;
}

export interface ModbusChannel {
  enabled: boolean;
  slave: number;
  function: number;
  register: number;
  format: string;
  divisor: number;
}

export interface ModbusConfig {
  transport: 'serial' | 'tcp' | string;
  port: string;
  baud: number;
  data_bits: number;
  parity: string;
  stop_bits: number;
  host: string;
  tcp_port: number;
  timeout_ms: number;
  unit: string;
  bt: ModbusChannel;
  et: ModbusChannel;
}

export interface MachineProfile {
  name: string;
  capacity_g: number;
  default_batch_g: number;
  notes: string;
  device: DeviceKind | string;
  hb: HbConfig;
  power_scale: ControlScale;
  airflow_scale: ControlScale;
  drum: DrumSetting;
  modbus: ModbusConfig;
  sim_heat_bias: number;
  ror_window: number;
}

export interface PortInfo {
  name: string;
  label?: string | null;
}

export interface PortProbe {
  port: string;
  ok: boolean;
  bt?: number | null;
  et?: number | null;
  message?: string | null;
}

// ---------------------------------------------------- settings and app info

export interface Prefs {
  sound: boolean;
  sound_volume: number;
  language: 'zh' | 'en' | string;
  temp_unit: 'C' | 'F' | string;
  currency: string;
  ai_autocomplete: boolean;
  local_complete: boolean;
}

export interface AiSettings {
  base_url: string;
  model: string;
  complete_model: string;
}

export interface KeyStatus {
  state: 'ready' | 'checking' | 'missing';
  source?: 'keychain' | 'gcloud' | 'env' | string | null;
  note?: string | null;
}

export interface AppInfo {
  version: string;
  data_dir: string;
  has_api_key: boolean;
  key: KeyStatus;
  ai: AiSettings;
  machine: MachineProfile;
  machine_offsets: CalOffsets;
  prefs: Prefs;
  staging_url: string;
  prod_url: string;
}

export type UpdateState =
  | 'off'
  | 'idle'
  | 'checking'
  | 'latest'
  | 'downloading'
  | 'ready'
  | 'reinstall'
  | 'failed';

export interface UpdateStatus {
  state: UpdateState;
  version?: string | null;
  done?: number | null;
  total?: number | null;
  error?: string | null;
  current?: string | null;
  content?: number | null;
  notes?: string | null;
  page?: string | null;
}

export interface TaskUsage {
  task: string;
  calls: number;
  input_tokens: number;
  output_tokens: number;
  avg_ms?: number | null;
  avg_first_ms?: number | null;
}

export interface TestAiReply {
  ok: boolean;
  ms: number;
  reply: string;
  model: string;
}

// ------------------------------------------------------------ beans, plans

export interface LotBrief {
  id: string;
  label: string;
  received_on: string;
  left_g: number;
  cost_per_kg: number | null;
  moisture: number | null;
  density: number | null;
}

export interface Bean {
  id: string;
  info: BeanInfo;
  calibration: CalibrationState;
  created_at: string;
  updated_at: string;
  roast_count: number;
  last_roast_at: string | null;
  stock_g: number | null;
  green_price: number | null;
  low_stock_g: number | null;
  lot: LotBrief | null;
}

export interface PlanLot {
  lot_id: string | null;
  label: string;
  received_on: string | null;
  moisture: number | null;
  density: number | null;
}

export interface PlanRecord {
  id: string;
  bean_id: string;
  version: number;
  created_at: string;
  flavor: FlavorTarget;
  batch_g: number;
  base_plan: Plan;
  plan: Plan;
  note: string;
  lot: PlanLot | null;
}

export interface GeneratePlanReq {
  bean_id: string;
  flavor: FlavorTarget;
  batch_g: number;
  mode: 'ai' | 'rules';
  request_id: string;
  revise?: string | null;
}

export interface PlanDriftChange {
  kind: 'lot' | 'moisture' | 'density' | 'age';
  from: string | number | null;
  to: string | number | null;
}

export interface PlanDrift {
  plan_id: string;
  changes: PlanDriftChange[];
}

// ------------------------------------------------------------------ roasts

export interface Outcome {
  roasted_g: number | null;
  color_whole: number | null;
  color_ground: number | null;
  notes: string;
}

export interface Source {
  kind: string;
  uuid: string | null;
  file: string;
  folder: string;
  label: string;
  notes?: string[];
  doubts?: string[];
}

export interface Cupping {
  scores: Record<string, number>;
  liked: string[];
  issues: string[];
  text: string;
  overall: number | null;
}

export interface Effect {
  kind: string;
  label: string;
  verdict: 'worked' | 'no_effect' | 'partial' | 'unclear' | string;
  note: string;
}

export interface CalProposal {
  state: 'proposed' | 'adopted';
  diagnosis: string;
  effects: Effect[];
  changes: CalChange[];
  deferred: CalChange[];
  notes: string[];
  model?: string | null;
  ms?: number | null;
  adopted_at?: string | null;
  next_plan_id?: string | null;
}

export interface CalKindInfo {
  kind: CalKind;
  label: string;
  unit: string;
  current: number;
  max_step: number;
  is_target: boolean;
  default_scope: 'bean' | 'machine';
}

export interface CalResult {
  proposal: CalProposal;
  next_plan: PlanRecord;
}

export interface RoastRecord {
  id: string;
  number: number;
  bean_id: string | null;
  plan_id: string | null;
  created_at: string;
  batch_g: number | null;
  flavor: FlavorTarget | null;
  plan: Plan | null;
  device: string | null;
  samples: Sample[];
  events: RoastEvent[];
  controls: ControlChange[];
  summary: Summary;
  cupping: Cupping | null;
  calibration: CalProposal | null;
  outcome: Outcome | null;
  source: Source | null;
}

export interface RoastRow {
  id: string;
  number: number;
  bean_id: string | null;
  bean_name: string | null;
  created_at: string;
  batch_g: number | null;
  flavor: FlavorTarget | null;
  plan_version: number | null;
  summary: Summary;
  has_cupping: boolean;
  calibration_state: 'proposed' | 'adopted' | null;
  score: number | null;
  label: string | null;
  folder: string | null;
  imported: boolean;
  adjusted?: string[];
  doubts?: string[];
  weight_loss_pct: number | null;
  color_ground: number | null;
}

export interface BeanDetail {
  bean: Bean;
  plans: PlanRecord[];
  roasts: RoastRow[];
  machine_offsets: CalOffsets;
}

// ------------------------------------------------------------- green stock

export interface LotInput {
  label: string;
  supplier: string;
  received_on: string;
  price_per_kg: number | null;
  extra_cost: number | null;
  moisture: number | null;
  density: number | null;
  note: string;
}

export interface Lot extends LotInput {
  id: string;
  bean_id: string;
  created_at: string;
  closed_at: string | null;
  received_g: number;
  left_g: number;
  cost_per_kg: number | null;
  age_days: number | null;
  current: boolean;
}

export interface StockAlert {
  kind: 'out' | 'low' | 'soon' | 'old';
  lot_id: string | null;
  value: number;
}

export interface BeanStock {
  bean_id: string;
  name: string;
  origin: string;
  process: string;
  suppliers: string[];
  archived: boolean;
  last_received_on: string | null;
  stock_g: number;
  low_stock_g: number | null;
  used_30d_g: number;
  weeks_left: number | null;
  batch_g: number | null;
  batches_left: number | null;
  value: number | null;
  lots: Lot[];
  alerts: StockAlert[];
}

export interface StockOverview {
  beans: BeanStock[];
  total_g: number;
  total_value: number | null;
  unpriced_g: number;
  alerts: number;
}

// One lot's counted grams (count_lots); named as the back end names it.
export interface Count {
  id: string;
  left_g: number;
}

export type StockMoveKind = 'opening' | 'receive' | 'roast' | 'adjust' | 'count' | 'close' | 'undo';

export interface StockMove {
  id: string;
  lot_id: string;
  bean_id: string;
  bean_name: string | null;
  lot_label: string;
  lot_received_on: string;
  created_at: string;
  kind: StockMoveKind;
  grams: number;
  roast_id: string | null;
  roast_number: number | null;
  note: string;
  short_g: number | null;
  undoes: string | null;
  undone: boolean;
}

// ----------------------------------------------------------- roasted stock

export type Brew = 'filter' | 'espresso';

export interface RoastedDefaults {
  rest_filter_days: number;
  rest_espresso_days: number;
  peak_days: number;
}

export interface RoastedLot {
  id: string;
  bean_id: string;
  roast_id: string | null;
  roast_number: number | null;
  roasted_at: string;
  green_g: number | null;
  roasted_g: number;
  left_g: number;
  loss_pct: number | null;
  age_days: number;
  status: 'resting' | 'peak' | 'late' | 'expired';
  ready_in?: number | null;
  days_left?: number | null;
  note: string;
}

export interface RoastedNeed {
  short_g: number;
  green_g: number;
  batches: number | null;
  enough_green: boolean | null;
}

export interface RoastedAlert {
  kind: 'low' | 'late' | 'expired';
  lot_id: string | null;
  value: number;
}

export interface RoastedBean {
  bean_id: string;
  name: string;
  origin: string;
  process: string;
  brew: Brew;
  rest_days: number;
  peak_days: number;
  own_rest_days: number | null;
  own_peak_days: number | null;
  min_g: number | null;
  stock_g: number;
  ready_g: number;
  resting_g: number;
  lots: RoastedLot[];
  loss_pct: number | null;
  out_30d_g: number;
  waste_30d_g: number;
  batch_g: number | null;
  green_left_g: number | null;
  need: RoastedNeed | null;
  alerts: RoastedAlert[];
}

export interface RoastedCandidate {
  roast_id: string;
  number: number;
  bean_id: string;
  bean_name: string;
  created_at: string;
  batch_g: number | null;
  roasted_g: number | null;
}

export interface RoastedOverview {
  defaults: RoastedDefaults;
  beans: RoastedBean[];
  candidates: RoastedCandidate[];
  total_g: number;
  ready_g: number;
  resting_g: number;
  out_30d_g: number;
  waste_30d_g: number;
  alerts: number;
}

export type TakeReason = 'self' | 'sold' | 'sample' | 'cupping' | 'waste';

export interface RoastedMove {
  id: string;
  lot_id: string;
  bean_id: string;
  bean_name: string;
  roasted_at: string;
  roast_number: number | null;
  created_at: string;
  kind: 'roast' | 'reweigh' | 'out' | 'count' | 'undo';
  reason: string | null;
  grams: number;
  note: string;
  undoes: string | null;
  undone: boolean;
}

// ---------------------------------------------------------------- analysis

export interface AnalysisFilter {
  from?: string | null;
  to?: string | null;
  source?: string | null;
  folder?: string | null;
  group?: string | null;
  include_doubtful?: boolean | null;
}

export interface AnalysisSummary {
  headline: string;
  observations: { title: string; detail: string }[];
  suggestions: { title: string; detail: string }[];
  caveats: string[];
  model: string;
  ms: number;
  created_at: string;
  roasts: number;
  filter: AnalysisFilter;
}

export interface MetricStat {
  key: string;
  n: number;
  median: number | null;
  mean: number | null;
  p10: number | null;
  p90: number | null;
  min: number | null;
  max: number | null;
}

export interface GroupStat {
  key: string;
  name: string;
  linked: boolean;
  roasts: number;
  first_day: string | null;
  last_day: string | null;
  medians: Record<string, number | null>;
  spread: Record<string, number | null>;
  score_avg: number | null;
  best: { id: string; number: number; score: number } | null;
}

export interface RoastFact {
  id: string;
  number: number;
  day: string;
  group: string;
  name: string;
  linked: boolean;
  imported: boolean;
  folder: string | null;
  batch_g: number | null;
  interrupted: boolean;
  doubtful: boolean;
  values: Record<string, number | null>;
  flags: string[];
}

export interface Analysis {
  overview: {
    roasts: number;
    interrupted: number;
    doubtful: number;
    groups: number;
    green_kg: number;
    cupped: number;
    weighed: number;
    first_day: string | null;
    last_day: string | null;
    recent_30: number;
    previous_30: number;
  };
  metrics: MetricStat[];
  monthly: { month: string; roasts: number; green_kg: number; medians: Record<string, number | null> }[];
  groups: GroupStat[];
  pairs: { x: string; y: string; n: number; r: number; slope: number; intercept: number }[];
  flags: { kind: string; roasts: number; share_pct: number }[];
  points: RoastFact[];
  folders: string[];
  summary: AnalysisSummary | null;
}

// ---------------------------------------------------- import, export, data

export interface FileIssue {
  file: string;
  reason: string;
}

export interface ImportReport {
  imported: number;
  duplicates: number;
  linked: number;
  failed: FileIssue[];
  adjusted: FileIssue[];
  doubtful: FileIssue[];
  drum_filled: number;
  from: string | null;
  to: string | null;
}

// --------------------------------------------------------------------- AI

export type ProgressStage = 'sending' | 'streaming' | 'validating' | 'repairing' | 'done';

// The "ai://progress" payload.
export interface ProgressEvent {
  request_id: string;
  stage: ProgressStage | string;
  chars?: number | null;
}

export type NoteField = 'roast_note' | 'cupping_note';

export interface NotePhrases {
  phrases: { text: string; src: 'roast' | 'mine' | 'common' | 'bean' | string }[];
  next: [string, string][];
  starters: string[];
}

export interface CompleteReq {
  field: NoteField | string;
  text: string;
  roast_id: string | null;
  extra?: unknown;
}

// ----------------------------------------------------------------- advisor

export interface AdvisorPrefs {
  lead_days: number;
  auto_brief: boolean;
  auto_tried_at?: string | null;
}

export interface BuyItem {
  bean_id: string | null;
  name: string;
  action: 'buy' | 'wait' | 'use_first' | 'stop';
  kg?: number | null;
  by?: string | null;
  reason: string;
}

export interface PurchaseAdvice {
  summary: string;
  items: BuyItem[];
  notes: string[];
  lead_days: number;
  created_at: string;
  model: string;
  ms: number;
}

export interface PlannedRoast {
  bean_id: string | null;
  name: string;
  day: string;
  batches: number;
  batch_g: number;
  green_g: number;
  roasted_g: number;
  ready_on: string;
  reason: string;
}

export interface Week {
  summary: string;
  roasts: PlannedRoast[];
  skip: { bean_id: string | null; name: string; reason: string }[];
  warnings: string[];
  created_at: string;
  model: string;
  ms: number;
}

export interface BriefFigures {
  roasts: number;
  green_used_g: number;
  roasted_g: number;
  out_g: Record<string, number>;
  received_g: number;
  spent: number | null;
}

export interface AdvisorBrief {
  headline: string;
  highlights: string[];
  attention: string[];
  todo: string[];
  figures: {
    from: string;
    to: string;
    this: BriefFigures;
    last: BriefFigures;
    green_g: number;
    green_value: number | null;
    roasted_g: number;
    ready_g: number;
    currency: string;
  };
  emailed_at: string | null;
  email_error: string | null;
  created_at: string;
  model: string;
  ms: number;
}

export interface Answer {
  question: string;
  answer: string;
  caveats: string[];
  sql: string;
  note: string;
  table: { columns: string[]; rows: unknown[][]; truncated: boolean } | null;
  created_at: string;
  model: string;
  ms: number;
}

export interface AdvisorState {
  purchase: PurchaseAdvice | null;
  week: Week | null;
  brief: AdvisorBrief | null;
  asks: Answer[];
  prefs: AdvisorPrefs;
  signed_in: boolean;
}

// ------------------------------------------------------------------ account

export interface Usage {
  credit_left?: number | null;
  used_this_month?: number | null;
  by_feature?: [string, number][];
}

export interface AccountStatus {
  signed_in: boolean;
  name?: string | null;
  plan?: string | null;
  region?: string | null;
  usage?: Usage | null;
  has_password?: boolean | null;
}

export interface DeviceSignIn {
  user_code: string;
  url: string;
  interval_s: number;
  expires_s: number;
}

export interface SyncStatus {
  signed_in: boolean;
  enabled: boolean;
  running: boolean;
  last_at: string | null;
  beans: number;
  roasts: number;
  stock: boolean;
  waiting: number;
  error: string | null;
}
