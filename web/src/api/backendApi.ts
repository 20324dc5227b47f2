// One typed method per back-end command. Pages, the store and the frame call
// these; nothing else in the front end names a command. Each call's argument
// object is typed by the back end's own table (commandTable.gen.ts): a key
// missing, unknown or of another kind than the back end reads fails the build.
import { invokeBackend, type CallOptions } from './bridge';
import { COMMANDS, type CommandArgs, type CommandName, type CommandReplies } from './commands';
import { afterOwedWrites, owedWrites, type OwedWrites } from './owedWrites';
import type {
  AiSettings,
  AnalysisFilter,
  BeanInfo,
  Brew,
  CalProposal,
  CompleteReq,
  Cupping,
  GeneratePlanReq,
  HbConfig,
  Count,
  LotInput,
  MachineProfile,
  MarkKind,
  NoteField,
  Outcome,
  Plan,
  Prefs,
  RoastedDefaults,
  TakeReason,
} from './types';

export type Invoke = <T>(command: string, args?: Record<string, unknown>, options?: CallOptions) => Promise<T>;

// The argument object in the order given; a value left undefined is not
// sent at all, null is sent as null.
export function argsOf(entries: ReadonlyArray<readonly [string, unknown]>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [key, value] of entries) {
    if (value !== undefined) out[key] = value;
  }
  return out;
}

// The argument object a command takes; none for a command without arguments.
type ArgumentsOf<C extends CommandName> = [keyof CommandArgs[C]] extends [never] ? [] : [args: CommandArgs[C]];

// The moves lists default to 200 only when the caller leaves the limit out.
const DEFAULT_MOVES_LIMIT = 200;

// What the program answers a call it can no longer run because it is ending.
export const ENDING_TEXT = 'The application is shutting down';

export function makeBackendApi(given: Invoke, owed: OwedWrites = owedWrites) {
  // Once the page has asked the program to quit, a call the ending program
  // refuses is left unanswered, as the quit call itself is: the page goes
  // with the program and has no failure to show.
  let quitAsked = false;
  const invoke: Invoke = <T,>(command: string, ...rest: [Record<string, unknown>?, CallOptions?]) =>
    given<T>(command, ...rest).catch((reason: unknown) => {
      if (quitAsked && reason instanceof Error && reason.message === ENDING_TEXT) return new Promise<never>(() => {});
      throw reason;
    });
  // The arguments go in the order the back end reads them; a command without
  // arguments is sent none at all.
  const callWith =
    (options?: CallOptions) =>
    <C extends CommandName>(command: C, ...given: ArgumentsOf<C>): Promise<CommandReplies[C]> => {
      const keys: readonly string[] = COMMANDS[command].args;
      const send = (...rest: [Record<string, unknown>?]) =>
        options ? invoke<CommandReplies[C]>(command, rest[0], options) : invoke<CommandReplies[C]>(command, ...rest);
      if (keys.length === 0) return send();
      const args = (given[0] ?? {}) as Record<string, unknown>;
      return send(argsOf(keys.map((key) => [key, args[key]] as const)));
    };
  const call = callWith();
  // For the two large reads a page shows again and again: an unchanged reply
  // is neither sent nor decoded again, and comes back as the very value the
  // page already holds (read-only).
  // They are also the reads that show what the review page just saved, so
  // they wait for every write the page still owes (owedWrites).
  const reusing = callWith({ reuse: true });
  const callReusing = <C extends CommandName>(command: C, ...given: ArgumentsOf<C>) =>
    afterOwedWrites(() => reusing(command, ...given), owed);

  return {
    appInfo: () => call('app_info'),
    saveAiSettings: (settings: AiSettings) => call('save_ai_settings', { settings }),
    savePrefs: (prefs: Prefs) => call('save_prefs', { prefs }),
    setApiKey: (key: string) => call('set_api_key', { key }),
    clearApiKey: () => call('clear_api_key'),
    refreshApiKey: () => call('refresh_api_key'),
    testAi: () => call('test_ai'),
    accountStatus: () => call('account_status'),
    accountStartSignIn: () => call('account_start_sign_in'),
    accountPollSignIn: () => call('account_poll_sign_in'),
    accountEmailStart: (email: string) => call('account_email_start', { email }),
    accountEmailConfirm: (email: string, code: string) => call('account_email_confirm', { email, code }),
    accountCancelSignIn: () => call('account_cancel_sign_in'),
    accountSignOut: () => call('account_sign_out'),
    accountPasswordSignIn: (email: string, password: string) => call('account_password_sign_in', { email, password }),
    accountPasswordCode: (email: string) => call('account_password_code', { email }),
    accountPasswordReset: (email: string, code: string, password: string) =>
      call('account_password_reset', { email, code, password }),
    accountPasswordChange: (current: string | null, password: string) =>
      call('account_password_change', { current, password }),
    accountOpenWeb: (page: string) => call('account_open_web', { page }),
    syncStatus: () => call('sync_status'),
    syncSetEnabled: (on: boolean) => call('sync_set_enabled', { on }),
    syncNow: () => call('sync_now'),
    syncDeleteCloud: () => call('sync_delete_cloud'),
    aiComplete: (req: CompleteReq) => call('ai_complete', { req }),
    aiUsage: () => call('ai_usage'),
    aiWarm: () => call('ai_warm'),
    notePhrases: (field: NoteField, roastId: string | null, onScreen?: unknown) =>
      call('note_phrases', { field, roastId, onScreen: onScreen ?? null }),
    saveMachine: (machine: MachineProfile) => call('save_machine', { machine }),
    listSerialPorts: () => call('list_serial_ports'),
    findRoaster: (hb: HbConfig) => call('find_roaster', { hb }),
    resetMachineOffsets: () => call('reset_machine_offsets'),
    listBeans: () => call('list_beans'),
    saveBean: (id: string | null, info: BeanInfo) => call('save_bean', { id, info }),
    archiveBean: (id: string) => call('archive_bean', { id }),
    beanDetail: (id: string) => call('bean_detail', { id }),
    resetBeanCalibration: (id: string) => call('reset_bean_calibration', { id }),
    setBeanStock: (id: string, stockG: number | null) => call('set_bean_stock', { id, stockG }),
    setBeanPrice: (id: string, price: number | null) => call('set_bean_price', { id, price }),
    stockOverview: () => call('stock_overview'),
    listLots: (beanId: string, closed: boolean) => call('list_lots', { beanId, closed }),
    addLot: (beanId: string, lot: LotInput, receivedG: number) => call('add_lot', { beanId, lot, receivedG }),
    editLot: (id: string, lot: LotInput) => call('edit_lot', { id, lot }),
    deleteLot: (id: string) => call('delete_lot', { id }),
    adjustLot: (id: string, grams: number, note: string) => call('adjust_lot', { id, grams, note }),
    countLot: (id: string, leftG: number, note: string) => call('count_lot', { id, leftG, note }),
    countLots: (counts: Count[], note: string) => call('count_lots', { counts, note }),
    closeLot: (id: string) => call('close_lot', { id }),
    undoStockMove: (id: string) => call('undo_stock_move', { id }),
    setCurrentLot: (beanId: string, lotId: string) => call('set_current_lot', { beanId, lotId }),
    setLowStock: (beanId: string, lowG: number | null) => call('set_low_stock', { beanId, lowG }),
    stockMoves: (beanId: string | null, lotId: string | null, limit?: number | null) =>
      call('stock_moves', { beanId, lotId, limit: limit === undefined ? DEFAULT_MOVES_LIMIT : limit }),
    roastGreenCost: (id: string) => call('roast_green_cost', { id }),
    exportStock: () => call('export_stock'),
    roastedOverview: () => call('roasted_overview'),
    roastedLots: (beanId: string, all: boolean) => call('roasted_lots', { beanId, all }),
    addRoasted: (roastId: string, roastedG: number | null) => call('add_roasted', { roastId, roastedG }),
    skipRoasted: (roastId: string) => call('skip_roasted', { roastId }),
    removeRoastedLot: (id: string) => call('remove_roasted_lot', { id }),
    takeRoasted: (beanId: string, grams: number, reason: TakeReason, note: string, lotId: string | null) =>
      call('take_roasted', { beanId, grams, reason, note, lotId }),
    countRoasted: (id: string, leftG: number, note: string) => call('count_roasted', { id, leftG, note }),
    undoRoastedMove: (id: string) => call('undo_roasted_move', { id }),
    roastedMoves: (beanId: string | null, lotId: string | null, limit?: number | null) =>
      call('roasted_moves', { beanId, lotId, limit: limit === undefined ? DEFAULT_MOVES_LIMIT : limit }),
    setRoastedBean: (
      beanId: string,
      brew: Brew,
      restDays: number | null,
      peakDays: number | null,
      minG: number | null,
    ) =>
      call('set_roasted_bean', { beanId, brew, restDays, peakDays, minG }),
    setRoastedDefaults: (defaults: RoastedDefaults) => call('set_roasted_defaults', { defaults }),
    generatePlan: (req: GeneratePlanReq) => call('generate_plan', { req }),
    planDrift: (planId: string) => call('plan_drift', { planId }),
    savePlan: (id: string, plan: Plan) => call('save_plan', { id, plan }),
    getPlan: (id: string) => call('get_plan', { id }),
    roastSnapshot: () => call('roast_snapshot'),
    roastPreheat: (planId: string | null, beanId: string | null, batchG: number | null) =>
      call('roast_preheat', { planId, beanId, batchG }),
    roastCharge: () => call('roast_charge'),
    roastMark: (kind: MarkKind) => call('roast_mark', { kind }),
    roastUnmark: (kind: MarkKind) => call('roast_unmark', { kind }),
    roastControls: (power: number, airflow: number) => call('roast_controls', { power, airflow }),
    roastDrum: (drum: number | null) => call('roast_drum', { drum }),
    liveParams: () => call('live_params'),
    updateStatus: () => call('app_update_status'),
    updateCheck: () => call('app_update_check'),
    updateInstall: () => call('app_update_install'),
    updateOpenInstaller: () => call('app_update_open_installer'),
    roastOptions: (speed: number, autoFollow: boolean, autoMark: boolean) =>
      call('roast_options', { speed, autoFollow, autoMark }),
    roastDrop: () => call('roast_drop'),
    roastAbort: () => call('roast_abort'),
    dismissRecovery: () => call('dismiss_recovery'),
    // The process exits: this promise never settles.
    quitApp: () => {
      quitAsked = true;
      return call('quit_app');
    },
    listRoasts: (beanId: string | null) => callReusing('list_roasts', { beanId }),
    getRoast: (id: string) => call('get_roast', { id }),
    saveCupping: (id: string, cupping: Cupping) => call('save_cupping', { id, cupping }),
    deleteRoast: (id: string) => call('delete_roast', { id }),
    saveOutcome: (id: string, outcome: Outcome) => call('save_outcome', { id, outcome }),
    linkRoastBean: (id: string, beanId: string | null) => call('link_roast_bean', { id, beanId }),
    analysis: (filter: AnalysisFilter) => callReusing('analysis', { filter }),
    analysisSummary: (filter: AnalysisFilter, requestId: string) => call('analysis_summary', { filter, requestId }),
    advisorState: () => call('advisor_state'),
    advisorSetPrefs: (leadDays: number, autoBrief: boolean) => call('advisor_set_prefs', { leadDays, autoBrief }),
    advisorPurchase: (requestId: string) => call('advisor_purchase', { requestId }),
    advisorWeek: (requestId: string) => call('advisor_week', { requestId }),
    advisorBrief: (requestId: string) => call('advisor_brief', { requestId }),
    advisorEmailBrief: () => call('advisor_email_brief'),
    advisorAsk: (requestId: string, question: string) => call('advisor_ask', { requestId, question }),
    advisorClearAsks: () => call('advisor_clear_asks'),
    importArtisan: (what: 'files' | 'folder') => call('import_artisan', { what }),
    exportRoast: (id: string, format: 'csv' | 'json') => call('export_roast', { id, format }),
    backupDatabase: () => call('backup_database'),
    restoreDatabase: () => call('restore_database'),
    calKinds: (plan: Plan) => call('cal_kinds', { plan }),
    calibrate: (roastId: string, requestId: string) => call('calibrate', { roastId, requestId }),
    saveCalibration: (roastId: string, proposal: CalProposal) => call('save_calibration', { roastId, proposal }),
    adoptCalibration: (roastId: string, proposal: CalProposal) => call('adopt_calibration', { roastId, proposal }),
  };
}

export type BackendApi = ReturnType<typeof makeBackendApi>;

export const backendApi: BackendApi = makeBackendApi(invokeBackend);

// Ties an AI command to its "ai://progress" events: random base-36 digits
// followed by the time in milliseconds, also in base 36.
export function newRequestId(random: () => number = Math.random, now: () => number = Date.now): string {
  return random().toString(36).slice(2) + now().toString(36);
}
