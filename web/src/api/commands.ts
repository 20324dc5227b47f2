// Every command of the back end and what it answers. The commands, their
// modes and their arguments' keys and kinds come from the dispatcher's own
// table, generated at build time into commandTable.gen.ts (see
// scripts/contract-module.mjs); only the replies are written here.
import type { COMMANDS } from './commandTable.gen';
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

export {
  COMMANDS,
  COMMAND_SIGNATURES,
  type CommandArgs,
  type CommandMode,
  type CommandParam,
  type CommandSignature,
  type CommandSpec,
} from './commandTable.gen';

export type CommandName = keyof typeof COMMANDS;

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

// A reply for every command and for nothing else: a command bound or dropped
// on the back end fails the build here until its reply is written down.
type Exactly<A, B> = [A] extends [B] ? ([B] extends [A] ? true : false) : false;
type Holds<T extends true> = T;
export type RepliesCoverCommands = Holds<Exactly<keyof CommandReplies, CommandName>>;
