// Every command of the back end: whether the dispatcher answers it at once
// (sync) or from the task pool (async), and its argument keys in the order
// the back end reads them. `backendApi` names commands only through this
// table, and the contract test holds it against the commands the back end
// binds.
import type {
  AccountStatus,
  AdvisorBrief,
  AdvisorPrefs,
  AdvisorState,
  Analysis,
  AnalysisSummary,
  Answer,
  AppInfo,
  Bean,
  BeanDetail,
  CalKindInfo,
  CalProposal,
  CalResult,
  DeviceSignIn,
  ImportReport,
  KeyStatus,
  LiveParams,
  Lot,
  NotePhrases,
  PlanDrift,
  PlanRecord,
  PortInfo,
  PortProbe,
  Prefs,
  PurchaseAdvice,
  RoastRecord,
  RoastRow,
  RoastedLot,
  RoastedMove,
  RoastedOverview,
  Snapshot,
  StockMove,
  StockOverview,
  SyncStatus,
  TaskUsage,
  TestAiReply,
  UpdateStatus,
  Week,
} from './types';

export type CommandMode = 'sync' | 'async';

export interface CommandSpec {
  readonly mode: CommandMode;
  readonly args: readonly string[];
}

export const COMMANDS = {
  app_info: { mode: 'sync', args: [] },
  save_ai_settings: { mode: 'sync', args: ['settings'] },
  save_prefs: { mode: 'sync', args: ['prefs'] },
  set_api_key: { mode: 'sync', args: ['key'] },
  clear_api_key: { mode: 'sync', args: [] },
  refresh_api_key: { mode: 'async', args: [] },
  test_ai: { mode: 'async', args: [] },
  account_status: { mode: 'async', args: [] },
  account_start_sign_in: { mode: 'async', args: [] },
  account_poll_sign_in: { mode: 'async', args: [] },
  account_email_start: { mode: 'async', args: ['email'] },
  account_email_confirm: { mode: 'async', args: ['email', 'code'] },
  account_cancel_sign_in: { mode: 'async', args: [] },
  account_sign_out: { mode: 'async', args: [] },
  account_password_sign_in: { mode: 'async', args: ['email', 'password'] },
  account_password_code: { mode: 'async', args: ['email'] },
  account_password_reset: { mode: 'async', args: ['email', 'code', 'password'] },
  account_password_change: { mode: 'async', args: ['current', 'password'] },
  account_open_web: { mode: 'sync', args: ['page'] },
  sync_status: { mode: 'sync', args: [] },
  sync_set_enabled: { mode: 'sync', args: ['on'] },
  sync_now: { mode: 'sync', args: [] },
  sync_delete_cloud: { mode: 'async', args: [] },
  ai_complete: { mode: 'async', args: ['req'] },
  ai_usage: { mode: 'sync', args: [] },
  ai_warm: { mode: 'async', args: [] },
  note_phrases: { mode: 'sync', args: ['field', 'roastId', 'onScreen'] },
  save_machine: { mode: 'sync', args: ['machine'] },
  list_serial_ports: { mode: 'sync', args: [] },
  find_roaster: { mode: 'async', args: ['hb'] },
  reset_machine_offsets: { mode: 'sync', args: [] },
  list_beans: { mode: 'sync', args: [] },
  save_bean: { mode: 'sync', args: ['id', 'info'] },
  archive_bean: { mode: 'sync', args: ['id'] },
  bean_detail: { mode: 'sync', args: ['id'] },
  reset_bean_calibration: { mode: 'sync', args: ['id'] },
  set_bean_stock: { mode: 'sync', args: ['id', 'stockG'] },
  set_bean_price: { mode: 'sync', args: ['id', 'price'] },
  stock_overview: { mode: 'sync', args: [] },
  list_lots: { mode: 'sync', args: ['beanId', 'closed'] },
  add_lot: { mode: 'sync', args: ['beanId', 'lot', 'receivedG'] },
  edit_lot: { mode: 'sync', args: ['id', 'lot'] },
  delete_lot: { mode: 'sync', args: ['id'] },
  adjust_lot: { mode: 'sync', args: ['id', 'grams', 'note'] },
  count_lot: { mode: 'sync', args: ['id', 'leftG', 'note'] },
  count_lots: { mode: 'sync', args: ['counts', 'note'] },
  close_lot: { mode: 'sync', args: ['id'] },
  undo_stock_move: { mode: 'sync', args: ['id'] },
  set_current_lot: { mode: 'sync', args: ['beanId', 'lotId'] },
  set_low_stock: { mode: 'sync', args: ['beanId', 'lowG'] },
  stock_moves: { mode: 'sync', args: ['beanId', 'lotId', 'limit'] },
  roast_green_cost: { mode: 'sync', args: ['id'] },
  export_stock: { mode: 'async', args: [] },
  roasted_overview: { mode: 'sync', args: [] },
  roasted_lots: { mode: 'sync', args: ['beanId', 'all'] },
  add_roasted: { mode: 'sync', args: ['roastId', 'roastedG'] },
  skip_roasted: { mode: 'sync', args: ['roastId'] },
  remove_roasted_lot: { mode: 'sync', args: ['id'] },
  take_roasted: { mode: 'sync', args: ['beanId', 'grams', 'reason', 'note', 'lotId'] },
  count_roasted: { mode: 'sync', args: ['id', 'leftG', 'note'] },
  undo_roasted_move: { mode: 'sync', args: ['id'] },
  roasted_moves: { mode: 'sync', args: ['beanId', 'lotId', 'limit'] },
  set_roasted_bean: { mode: 'sync', args: ['beanId', 'brew', 'restDays', 'peakDays', 'minG'] },
  set_roasted_defaults: { mode: 'sync', args: ['defaults'] },
  generate_plan: { mode: 'async', args: ['req'] },
  plan_drift: { mode: 'sync', args: ['planId'] },
  save_plan: { mode: 'sync', args: ['id', 'plan'] },
  get_plan: { mode: 'sync', args: ['id'] },
  roast_snapshot: { mode: 'sync', args: [] },
  roast_preheat: { mode: 'sync', args: ['planId', 'beanId', 'batchG'] },
  roast_charge: { mode: 'sync', args: [] },
  roast_mark: { mode: 'sync', args: ['kind'] },
  roast_unmark: { mode: 'sync', args: ['kind'] },
  roast_controls: { mode: 'sync', args: ['power', 'airflow'] },
  roast_drum: { mode: 'sync', args: ['drum'] },
  live_params: { mode: 'sync', args: [] },
  app_update_status: { mode: 'sync', args: [] },
  app_update_check: { mode: 'async', args: [] },
  app_update_install: { mode: 'sync', args: [] },
  app_update_open_installer: { mode: 'sync', args: [] },
  roast_options: { mode: 'sync', args: ['speed', 'autoFollow', 'autoMark'] },
  roast_drop: { mode: 'sync', args: [] },
  roast_abort: { mode: 'sync', args: [] },
  dismiss_recovery: { mode: 'sync', args: [] },
  quit_app: { mode: 'sync', args: [] },
  list_roasts: { mode: 'sync', args: ['beanId'] },
  get_roast: { mode: 'sync', args: ['id'] },
  save_cupping: { mode: 'sync', args: ['id', 'cupping'] },
  delete_roast: { mode: 'sync', args: ['id'] },
  save_outcome: { mode: 'sync', args: ['id', 'outcome'] },
  link_roast_bean: { mode: 'sync', args: ['id', 'beanId'] },
  analysis: { mode: 'sync', args: ['filter'] },
  analysis_summary: { mode: 'async', args: ['filter', 'requestId'] },
  advisor_state: { mode: 'sync', args: [] },
  advisor_set_prefs: { mode: 'sync', args: ['leadDays', 'autoBrief'] },
  advisor_purchase: { mode: 'async', args: ['requestId'] },
  advisor_week: { mode: 'async', args: ['requestId'] },
  advisor_brief: { mode: 'async', args: ['requestId'] },
  advisor_email_brief: { mode: 'async', args: [] },
  advisor_ask: { mode: 'async', args: ['requestId', 'question'] },
  advisor_clear_asks: { mode: 'sync', args: [] },
  import_artisan: { mode: 'async', args: ['what'] },
  export_roast: { mode: 'async', args: ['id', 'format'] },
  backup_database: { mode: 'async', args: [] },
  restore_database: { mode: 'async', args: [] },
  cal_kinds: { mode: 'sync', args: ['plan'] },
  calibrate: { mode: 'async', args: ['roastId', 'requestId'] },
  save_calibration: { mode: 'sync', args: ['roastId', 'proposal'] },
  adopt_calibration: { mode: 'sync', args: ['roastId', 'proposal'] },
} as const satisfies Record<string, CommandSpec>;

export type CommandName = keyof typeof COMMANDS;

export type CommandArgKey<C extends CommandName> = (typeof COMMANDS)[C]['args'][number];

// What each command answers, as the back end writes it (null: nothing).
export interface CommandReplies {
  app_info: AppInfo;
  save_ai_settings: null;
  save_prefs: Prefs;
  set_api_key: null;
  clear_api_key: null;
  refresh_api_key: KeyStatus;
  test_ai: TestAiReply;
  account_status: AccountStatus;
  account_start_sign_in: DeviceSignIn;
  account_poll_sign_in: AccountStatus;
  account_email_start: null;
  account_email_confirm: AccountStatus;
  account_cancel_sign_in: null;
  account_sign_out: null;
  account_password_sign_in: AccountStatus;
  account_password_code: null;
  account_password_reset: AccountStatus;
  account_password_change: null;
  account_open_web: null;
  sync_status: SyncStatus;
  sync_set_enabled: SyncStatus;
  sync_now: null;
  sync_delete_cloud: SyncStatus;
  ai_complete: { text: string };
  ai_usage: TaskUsage[];
  ai_warm: null;
  note_phrases: NotePhrases;
  save_machine: null;
  list_serial_ports: PortInfo[];
  find_roaster: PortProbe[];
  reset_machine_offsets: null;
  list_beans: Bean[];
  save_bean: Bean;
  archive_bean: null;
  bean_detail: BeanDetail;
  reset_bean_calibration: null;
  set_bean_stock: Bean;
  set_bean_price: Bean;
  stock_overview: StockOverview;
  list_lots: Lot[];
  add_lot: Lot;
  edit_lot: Lot;
  delete_lot: null;
  adjust_lot: Lot;
  count_lot: Lot;
  count_lots: number;
  close_lot: null;
  undo_stock_move: null;
  set_current_lot: null;
  set_low_stock: null;
  stock_moves: StockMove[];
  roast_green_cost: number | null;
  export_stock: string | null;
  roasted_overview: RoastedOverview;
  roasted_lots: RoastedLot[];
  add_roasted: null;
  skip_roasted: null;
  remove_roasted_lot: null;
  take_roasted: null;
  count_roasted: null;
  undo_roasted_move: null;
  roasted_moves: RoastedMove[];
  set_roasted_bean: null;
  set_roasted_defaults: null;
  generate_plan: PlanRecord;
  plan_drift: PlanDrift | null;
  save_plan: PlanRecord;
  get_plan: PlanRecord;
  roast_snapshot: Snapshot;
  roast_preheat: Snapshot;
  roast_charge: Snapshot;
  roast_mark: Snapshot;
  roast_unmark: Snapshot;
  roast_controls: null;
  roast_drum: null;
  live_params: LiveParams;
  app_update_status: UpdateStatus;
  app_update_check: UpdateStatus;
  app_update_install: null;
  app_update_open_installer: null;
  roast_options: Snapshot;
  roast_drop: string | null;
  roast_abort: Snapshot;
  dismiss_recovery: Snapshot;
  quit_app: null;
  list_roasts: RoastRow[];
  get_roast: RoastRecord;
  save_cupping: null;
  delete_roast: null;
  save_outcome: RoastRecord;
  link_roast_bean: RoastRecord;
  analysis: Analysis;
  analysis_summary: AnalysisSummary;
  advisor_state: AdvisorState;
  advisor_set_prefs: AdvisorPrefs;
  advisor_purchase: PurchaseAdvice;
  advisor_week: Week;
  advisor_brief: AdvisorBrief;
  advisor_email_brief: AdvisorBrief;
  advisor_ask: Answer;
  advisor_clear_asks: null;
  import_artisan: ImportReport | null;
  export_roast: string | null;
  backup_database: string | null;
  restore_database: string | null;
  cal_kinds: CalKindInfo[];
  calibrate: CalProposal;
  save_calibration: CalProposal;
  adopt_calibration: CalResult;
}
