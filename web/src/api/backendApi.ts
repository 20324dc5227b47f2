// One typed method per back-end command. Pages, the store and the frame call
// these; nothing else in the front end names a command.
import { invokeBackend } from './bridge';
import type { CommandArgKey, CommandName, CommandReplies } from './commands';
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
  LotCount,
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

export type Invoke = <T>(command: string, args?: Record<string, unknown>) => Promise<T>;

// The argument object in the order given; a value left undefined is not
// sent at all, null is sent as null.
export function argsOf(entries: ReadonlyArray<readonly [string, unknown]>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [key, value] of entries) {
    if (value !== undefined) out[key] = value;
  }
  return out;
}

// The moves lists default to 200 only when the caller leaves the limit out.
const DEFAULT_MOVES_LIMIT = 200;

export function makeBackendApi(invoke: Invoke) {
  // The command's name and keys are checked against the command table, its
  // answer typed from it.
  const call = <C extends CommandName>(
    command: C,
    ...entries: Array<readonly [CommandArgKey<C>, unknown]>
  ): Promise<CommandReplies[C]> =>
    entries.length === 0
      ? invoke<CommandReplies[C]>(command)
      : invoke<CommandReplies[C]>(command, argsOf(entries));

  return {
    appInfo: () => call('app_info'),
    saveAiSettings: (settings: AiSettings) => call('save_ai_settings', ['settings', settings]),
    savePrefs: (prefs: Prefs) => call('save_prefs', ['prefs', prefs]),
    setApiKey: (key: string) => call('set_api_key', ['key', key]),
    clearApiKey: () => call('clear_api_key'),
    refreshApiKey: () => call('refresh_api_key'),
    testAi: () => call('test_ai'),
    accountStatus: () => call('account_status'),
    accountStartSignIn: () => call('account_start_sign_in'),
    accountPollSignIn: () => call('account_poll_sign_in'),
    accountEmailStart: (email: string) => call('account_email_start', ['email', email]),
    accountEmailConfirm: (email: string, code: string) =>
      call('account_email_confirm', ['email', email], ['code', code]),
    accountCancelSignIn: () => call('account_cancel_sign_in'),
    accountSignOut: () => call('account_sign_out'),
    accountPasswordSignIn: (email: string, password: string) =>
      call('account_password_sign_in', ['email', email], ['password', password]),
    accountPasswordCode: (email: string) => call('account_password_code', ['email', email]),
    accountPasswordReset: (email: string, code: string, password: string) =>
      call('account_password_reset', ['email', email], ['code', code], ['password', password]),
    accountPasswordChange: (current: string | null, password: string) =>
      call('account_password_change', ['current', current], ['password', password]),
    accountOpenWeb: (page: string) => call('account_open_web', ['page', page]),
    syncStatus: () => call('sync_status'),
    syncSetEnabled: (on: boolean) => call('sync_set_enabled', ['on', on]),
    syncNow: () => call('sync_now'),
    syncDeleteCloud: () => call('sync_delete_cloud'),
    aiComplete: (req: CompleteReq) => call('ai_complete', ['req', req]),
    aiUsage: () => call('ai_usage'),
    aiWarm: () => call('ai_warm'),
    notePhrases: (field: NoteField, roastId: string | null, onScreen?: unknown) =>
      call('note_phrases', ['field', field], ['roastId', roastId], ['onScreen', onScreen ?? null]),
    saveMachine: (machine: MachineProfile) => call('save_machine', ['machine', machine]),
    listSerialPorts: () => call('list_serial_ports'),
    findRoaster: (hb: HbConfig) => call('find_roaster', ['hb', hb]),
    resetMachineOffsets: () => call('reset_machine_offsets'),
    listBeans: () => call('list_beans'),
    saveBean: (id: string | null, info: BeanInfo) => call('save_bean', ['id', id], ['info', info]),
    archiveBean: (id: string) => call('archive_bean', ['id', id]),
    beanDetail: (id: string) => call('bean_detail', ['id', id]),
    resetBeanCalibration: (id: string) => call('reset_bean_calibration', ['id', id]),
    setBeanStock: (id: string, stockG: number | null) => call('set_bean_stock', ['id', id], ['stockG', stockG]),
    setBeanPrice: (id: string, price: number | null) => call('set_bean_price', ['id', id], ['price', price]),
    stockOverview: () => call('stock_overview'),
    listLots: (beanId: string, closed: boolean) => call('list_lots', ['beanId', beanId], ['closed', closed]),
    addLot: (beanId: string, lot: LotInput, receivedG: number) =>
      call('add_lot', ['beanId', beanId], ['lot', lot], ['receivedG', receivedG]),
    editLot: (id: string, lot: LotInput) => call('edit_lot', ['id', id], ['lot', lot]),
    deleteLot: (id: string) => call('delete_lot', ['id', id]),
    adjustLot: (id: string, grams: number, note: string) =>
      call('adjust_lot', ['id', id], ['grams', grams], ['note', note]),
    countLot: (id: string, leftG: number, note: string) =>
      call('count_lot', ['id', id], ['leftG', leftG], ['note', note]),
    countLots: (counts: LotCount[], note: string) => call('count_lots', ['counts', counts], ['note', note]),
    closeLot: (id: string) => call('close_lot', ['id', id]),
    undoStockMove: (id: string) => call('undo_stock_move', ['id', id]),
    setCurrentLot: (beanId: string, lotId: string) =>
      call('set_current_lot', ['beanId', beanId], ['lotId', lotId]),
    setLowStock: (beanId: string, lowG: number | null) =>
      call('set_low_stock', ['beanId', beanId], ['lowG', lowG]),
    stockMoves: (beanId: string | null, lotId: string | null, limit?: number | null) =>
      call(
        'stock_moves',
        ['beanId', beanId],
        ['lotId', lotId],
        ['limit', limit === undefined ? DEFAULT_MOVES_LIMIT : limit],
      ),
    roastGreenCost: (id: string) => call('roast_green_cost', ['id', id]),
    exportStock: () => call('export_stock'),
    roastedOverview: () => call('roasted_overview'),
    roastedLots: (beanId: string, all: boolean) => call('roasted_lots', ['beanId', beanId], ['all', all]),
    addRoasted: (roastId: string, roastedG: number | null) =>
      call('add_roasted', ['roastId', roastId], ['roastedG', roastedG]),
    skipRoasted: (roastId: string) => call('skip_roasted', ['roastId', roastId]),
    removeRoastedLot: (id: string) => call('remove_roasted_lot', ['id', id]),
    takeRoasted: (beanId: string, grams: number, reason: TakeReason, note: string, lotId: string | null) =>
      call(
        'take_roasted',
        ['beanId', beanId],
        ['grams', grams],
        ['reason', reason],
        ['note', note],
        ['lotId', lotId],
      ),
    countRoasted: (id: string, leftG: number, note: string) =>
      call('count_roasted', ['id', id], ['leftG', leftG], ['note', note]),
    undoRoastedMove: (id: string) => call('undo_roasted_move', ['id', id]),
    roastedMoves: (beanId: string | null, lotId: string | null, limit?: number | null) =>
      call(
        'roasted_moves',
        ['beanId', beanId],
        ['lotId', lotId],
        ['limit', limit === undefined ? DEFAULT_MOVES_LIMIT : limit],
      ),
    setRoastedBean: (
      beanId: string,
      brew: Brew,
      restDays: number | null,
      peakDays: number | null,
      minG: number | null,
    ) =>
      call(
        'set_roasted_bean',
        ['beanId', beanId],
        ['brew', brew],
        ['restDays', restDays],
        ['peakDays', peakDays],
        ['minG', minG],
      ),
    setRoastedDefaults: (defaults: RoastedDefaults) =>
      call('set_roasted_defaults', ['defaults', defaults]),
    generatePlan: (req: GeneratePlanReq) => call('generate_plan', ['req', req]),
    planDrift: (planId: string) => call('plan_drift', ['planId', planId]),
    savePlan: (id: string, plan: Plan) => call('save_plan', ['id', id], ['plan', plan]),
    getPlan: (id: string) => call('get_plan', ['id', id]),
    roastSnapshot: () => call('roast_snapshot'),
    roastPreheat: (planId: string | null, beanId: string | null, batchG: number | null) =>
      call('roast_preheat', ['planId', planId], ['beanId', beanId], ['batchG', batchG]),
    roastCharge: () => call('roast_charge'),
    roastMark: (kind: MarkKind) => call('roast_mark', ['kind', kind]),
    roastUnmark: (kind: MarkKind) => call('roast_unmark', ['kind', kind]),
    roastControls: (power: number, airflow: number) =>
      call('roast_controls', ['power', power], ['airflow', airflow]),
    roastDrum: (drum: number | null) => call('roast_drum', ['drum', drum]),
    liveParams: () => call('live_params'),
    updateStatus: () => call('app_update_status'),
    updateCheck: () => call('app_update_check'),
    updateInstall: () => call('app_update_install'),
    updateOpenInstaller: () => call('app_update_open_installer'),
    roastOptions: (speed: number, autoFollow: boolean, autoMark: boolean) =>
      call('roast_options', ['speed', speed], ['autoFollow', autoFollow], ['autoMark', autoMark]),
    roastDrop: () => call('roast_drop'),
    roastAbort: () => call('roast_abort'),
    dismissRecovery: () => call('dismiss_recovery'),
    // The process exits: this promise never settles.
    quitApp: () => call('quit_app'),
    listRoasts: (beanId: string | null) => call('list_roasts', ['beanId', beanId]),
    getRoast: (id: string) => call('get_roast', ['id', id]),
    saveCupping: (id: string, cupping: Cupping) => call('save_cupping', ['id', id], ['cupping', cupping]),
    deleteRoast: (id: string) => call('delete_roast', ['id', id]),
    saveOutcome: (id: string, outcome: Outcome) =>
      call('save_outcome', ['id', id], ['outcome', outcome]),
    linkRoastBean: (id: string, beanId: string | null) =>
      call('link_roast_bean', ['id', id], ['beanId', beanId]),
    analysis: (filter: AnalysisFilter) => call('analysis', ['filter', filter]),
    analysisSummary: (filter: AnalysisFilter, requestId: string) =>
      call('analysis_summary', ['filter', filter], ['requestId', requestId]),
    advisorState: () => call('advisor_state'),
    advisorSetPrefs: (leadDays: number, autoBrief: boolean) =>
      call('advisor_set_prefs', ['leadDays', leadDays], ['autoBrief', autoBrief]),
    advisorPurchase: (requestId: string) => call('advisor_purchase', ['requestId', requestId]),
    advisorWeek: (requestId: string) => call('advisor_week', ['requestId', requestId]),
    advisorBrief: (requestId: string) => call('advisor_brief', ['requestId', requestId]),
    advisorEmailBrief: () => call('advisor_email_brief'),
    advisorAsk: (requestId: string, question: string) =>
      call('advisor_ask', ['requestId', requestId], ['question', question]),
    advisorClearAsks: () => call('advisor_clear_asks'),
    importArtisan: (what: 'files' | 'folder') => call('import_artisan', ['what', what]),
    exportRoast: (id: string, format: 'csv' | 'json') =>
      call('export_roast', ['id', id], ['format', format]),
    backupDatabase: () => call('backup_database'),
    restoreDatabase: () => call('restore_database'),
    calKinds: (plan: Plan) => call('cal_kinds', ['plan', plan]),
    calibrate: (roastId: string, requestId: string) =>
      call('calibrate', ['roastId', roastId], ['requestId', requestId]),
    saveCalibration: (roastId: string, proposal: CalProposal) =>
      call('save_calibration', ['roastId', roastId], ['proposal', proposal]),
    adoptCalibration: (roastId: string, proposal: CalProposal) =>
      call('adopt_calibration', ['roastId', roastId], ['proposal', proposal]),
  };
}

export type BackendApi = ReturnType<typeof makeBackendApi>;

export const backendApi: BackendApi = makeBackendApi(invokeBackend);

// Ties an AI command to its "ai://progress" events: random base-36 digits
// followed by the time in milliseconds, also in base 36.
export function newRequestId(random: () => number = Math.random, now: () => number = Date.now): string {
  return random().toString(36).slice(2) + now().toString(36);
}
