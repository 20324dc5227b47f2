// One typed method per back-end command. Pages, the store and the frame call
// these; nothing else in the front end names a command.
import { invokeBackend } from './bridge';
import type {
  AccountStatus,
  AdvisorBrief,
  AdvisorPrefs,
  AdvisorState,
  AiSettings,
  Analysis,
  AnalysisFilter,
  AnalysisSummary,
  Answer,
  AppInfo,
  Bean,
  BeanDetail,
  BeanInfo,
  Brew,
  CalKindInfo,
  CalProposal,
  CalResult,
  CompleteReq,
  Cupping,
  DeviceSignIn,
  GeneratePlanReq,
  HbConfig,
  ImportReport,
  LiveParams,
  Lot,
  LotCount,
  LotInput,
  MachineProfile,
  MarkKind,
  NoteField,
  NotePhrases,
  Outcome,
  Plan,
  PlanDrift,
  PlanRecord,
  PortInfo,
  PortProbe,
  Prefs,
  PurchaseAdvice,
  RoastedDefaults,
  RoastedLot,
  RoastedMove,
  RoastedOverview,
  RoastRecord,
  RoastRow,
  Snapshot,
  StockMove,
  StockOverview,
  SyncStatus,
  TakeReason,
  TaskUsage,
  TestAiReply,
  UpdateStatus,
  Week,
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
  const call = <T>(command: string, ...entries: Array<readonly [string, unknown]>): Promise<T> =>
    entries.length === 0 ? invoke<T>(command) : invoke<T>(command, argsOf(entries));

  return {
    appInfo: () => call<AppInfo>('app_info'),
    saveAiSettings: (settings: AiSettings) => call<unknown>('save_ai_settings', ['settings', settings]),
    savePrefs: (prefs: Prefs) => call<Prefs>('save_prefs', ['prefs', prefs]),
    setApiKey: (key: string) => call<unknown>('set_api_key', ['key', key]),
    clearApiKey: () => call<unknown>('clear_api_key'),
    refreshApiKey: () => call<unknown>('refresh_api_key'),
    testAi: () => call<TestAiReply>('test_ai'),
    accountStatus: () => call<AccountStatus>('account_status'),
    accountStartSignIn: () => call<DeviceSignIn>('account_start_sign_in'),
    accountPollSignIn: () => call<unknown>('account_poll_sign_in'),
    accountEmailStart: (email: string) => call<unknown>('account_email_start', ['email', email]),
    accountEmailConfirm: (email: string, code: string) =>
      call<AccountStatus>('account_email_confirm', ['email', email], ['code', code]),
    accountCancelSignIn: () => call<unknown>('account_cancel_sign_in'),
    accountSignOut: () => call<null>('account_sign_out'),
    accountPasswordSignIn: (email: string, password: string) =>
      call<AccountStatus>('account_password_sign_in', ['email', email], ['password', password]),
    accountPasswordCode: (email: string) => call<unknown>('account_password_code', ['email', email]),
    accountPasswordReset: (email: string, code: string, password: string) =>
      call<AccountStatus>('account_password_reset', ['email', email], ['code', code], ['password', password]),
    accountPasswordChange: (current: string | null, password: string) =>
      call<unknown>('account_password_change', ['current', current], ['password', password]),
    accountOpenWeb: (page: string) => call<unknown>('account_open_web', ['page', page]),
    syncStatus: () => call<SyncStatus>('sync_status'),
    syncSetEnabled: (on: boolean) => call<SyncStatus>('sync_set_enabled', ['on', on]),
    syncNow: () => call<null>('sync_now'),
    syncDeleteCloud: () => call<SyncStatus>('sync_delete_cloud'),
    aiComplete: (req: CompleteReq) => call<{ text: string }>('ai_complete', ['req', req]),
    aiUsage: () => call<TaskUsage[]>('ai_usage'),
    aiWarm: () => call<unknown>('ai_warm'),
    notePhrases: (field: NoteField, roastId: string | null, onScreen?: unknown) =>
      call<NotePhrases>('note_phrases', ['field', field], ['roastId', roastId], ['onScreen', onScreen ?? null]),
    saveMachine: (machine: MachineProfile) => call<unknown>('save_machine', ['machine', machine]),
    listSerialPorts: () => call<PortInfo[]>('list_serial_ports'),
    findRoaster: (hb: HbConfig) => call<PortProbe[]>('find_roaster', ['hb', hb]),
    resetMachineOffsets: () => call<unknown>('reset_machine_offsets'),
    listBeans: () => call<Bean[]>('list_beans'),
    saveBean: (id: string | null, info: BeanInfo) => call<Bean>('save_bean', ['id', id], ['info', info]),
    archiveBean: (id: string) => call<unknown>('archive_bean', ['id', id]),
    beanDetail: (id: string) => call<BeanDetail>('bean_detail', ['id', id]),
    resetBeanCalibration: (id: string) => call<unknown>('reset_bean_calibration', ['id', id]),
    setBeanStock: (id: string, stockG: number | null) => call<Bean>('set_bean_stock', ['id', id], ['stockG', stockG]),
    setBeanPrice: (id: string, price: number | null) => call<Bean>('set_bean_price', ['id', id], ['price', price]),
    stockOverview: () => call<StockOverview>('stock_overview'),
    listLots: (beanId: string, closed: boolean) => call<Lot[]>('list_lots', ['beanId', beanId], ['closed', closed]),
    addLot: (beanId: string, lot: LotInput, receivedG: number) =>
      call<Lot>('add_lot', ['beanId', beanId], ['lot', lot], ['receivedG', receivedG]),
    editLot: (id: string, lot: LotInput) => call<Lot>('edit_lot', ['id', id], ['lot', lot]),
    deleteLot: (id: string) => call<unknown>('delete_lot', ['id', id]),
    adjustLot: (id: string, grams: number, note: string) =>
      call<unknown>('adjust_lot', ['id', id], ['grams', grams], ['note', note]),
    countLot: (id: string, leftG: number, note: string) =>
      call<unknown>('count_lot', ['id', id], ['leftG', leftG], ['note', note]),
    countLots: (counts: LotCount[], note: string) => call<number>('count_lots', ['counts', counts], ['note', note]),
    closeLot: (id: string) => call<unknown>('close_lot', ['id', id]),
    undoStockMove: (id: string) => call<unknown>('undo_stock_move', ['id', id]),
    setCurrentLot: (beanId: string, lotId: string) =>
      call<unknown>('set_current_lot', ['beanId', beanId], ['lotId', lotId]),
    setLowStock: (beanId: string, lowG: number | null) =>
      call<unknown>('set_low_stock', ['beanId', beanId], ['lowG', lowG]),
    stockMoves: (beanId: string | null, lotId: string | null, limit?: number | null) =>
      call<StockMove[]>(
        'stock_moves',
        ['beanId', beanId],
        ['lotId', lotId],
        ['limit', limit === undefined ? DEFAULT_MOVES_LIMIT : limit],
      ),
    roastGreenCost: (id: string) => call<number | null>('roast_green_cost', ['id', id]),
    exportStock: () => call<string | null>('export_stock'),
    roastedOverview: () => call<RoastedOverview>('roasted_overview'),
    roastedLots: (beanId: string, all: boolean) => call<RoastedLot[]>('roasted_lots', ['beanId', beanId], ['all', all]),
    addRoasted: (roastId: string, roastedG: number | null) =>
      call<unknown>('add_roasted', ['roastId', roastId], ['roastedG', roastedG]),
    skipRoasted: (roastId: string) => call<unknown>('skip_roasted', ['roastId', roastId]),
    removeRoastedLot: (id: string) => call<unknown>('remove_roasted_lot', ['id', id]),
    takeRoasted: (beanId: string, grams: number, reason: TakeReason, note: string, lotId: string | null) =>
      call<unknown>(
        'take_roasted',
        ['beanId', beanId],
        ['grams', grams],
        ['reason', reason],
        ['note', note],
        ['lotId', lotId],
      ),
    countRoasted: (id: string, leftG: number, note: string) =>
      call<unknown>('count_roasted', ['id', id], ['leftG', leftG], ['note', note]),
    undoRoastedMove: (id: string) => call<unknown>('undo_roasted_move', ['id', id]),
    roastedMoves: (beanId: string | null, lotId: string | null, limit?: number | null) =>
      call<RoastedMove[]>(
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
      call<unknown>(
        'set_roasted_bean',
        ['beanId', beanId],
        ['brew', brew],
        ['restDays', restDays],
        ['peakDays', peakDays],
        ['minG', minG],
      ),
    setRoastedDefaults: (defaults: RoastedDefaults) =>
      call<unknown>('set_roasted_defaults', ['defaults', defaults]),
    generatePlan: (req: GeneratePlanReq) => call<PlanRecord>('generate_plan', ['req', req]),
    planDrift: (planId: string) => call<PlanDrift | null>('plan_drift', ['planId', planId]),
    savePlan: (id: string, plan: Plan) => call<PlanRecord>('save_plan', ['id', id], ['plan', plan]),
    getPlan: (id: string) => call<PlanRecord>('get_plan', ['id', id]),
    roastSnapshot: () => call<Snapshot>('roast_snapshot'),
    roastPreheat: (planId: string | null, beanId: string | null, batchG: number | null) =>
      call<Snapshot>('roast_preheat', ['planId', planId], ['beanId', beanId], ['batchG', batchG]),
    roastCharge: () => call<Snapshot>('roast_charge'),
    roastMark: (kind: MarkKind) => call<Snapshot>('roast_mark', ['kind', kind]),
    roastUnmark: (kind: MarkKind) => call<Snapshot>('roast_unmark', ['kind', kind]),
    roastControls: (power: number, airflow: number) =>
      call<null>('roast_controls', ['power', power], ['airflow', airflow]),
    roastDrum: (drum: number | null) => call<null>('roast_drum', ['drum', drum]),
    liveParams: () => call<LiveParams>('live_params'),
    updateStatus: () => call<UpdateStatus>('app_update_status'),
    updateCheck: () => call<UpdateStatus>('app_update_check'),
    updateInstall: () => call<unknown>('app_update_install'),
    updateOpenInstaller: () => call<unknown>('app_update_open_installer'),
    roastOptions: (speed: number, autoFollow: boolean, autoMark: boolean) =>
      call<Snapshot>('roast_options', ['speed', speed], ['autoFollow', autoFollow], ['autoMark', autoMark]),
    roastDrop: () => call<string | null>('roast_drop'),
    roastAbort: () => call<Snapshot>('roast_abort'),
    dismissRecovery: () => call<Snapshot>('dismiss_recovery'),
    // The process exits: this promise never settles.
    quitApp: () => call<null>('quit_app'),
    listRoasts: (beanId: string | null) => call<RoastRow[]>('list_roasts', ['beanId', beanId]),
    getRoast: (id: string) => call<RoastRecord>('get_roast', ['id', id]),
    saveCupping: (id: string, cupping: Cupping) => call<null>('save_cupping', ['id', id], ['cupping', cupping]),
    deleteRoast: (id: string) => call<null>('delete_roast', ['id', id]),
    saveOutcome: (id: string, outcome: Outcome) =>
      call<RoastRecord>('save_outcome', ['id', id], ['outcome', outcome]),
    linkRoastBean: (id: string, beanId: string | null) =>
      call<RoastRecord>('link_roast_bean', ['id', id], ['beanId', beanId]),
    analysis: (filter: AnalysisFilter) => call<Analysis>('analysis', ['filter', filter]),
    analysisSummary: (filter: AnalysisFilter, requestId: string) =>
      call<AnalysisSummary>('analysis_summary', ['filter', filter], ['requestId', requestId]),
    advisorState: () => call<AdvisorState>('advisor_state'),
    advisorSetPrefs: (leadDays: number, autoBrief: boolean) =>
      call<AdvisorPrefs>('advisor_set_prefs', ['leadDays', leadDays], ['autoBrief', autoBrief]),
    advisorPurchase: (requestId: string) => call<PurchaseAdvice>('advisor_purchase', ['requestId', requestId]),
    advisorWeek: (requestId: string) => call<Week>('advisor_week', ['requestId', requestId]),
    advisorBrief: (requestId: string) => call<AdvisorBrief>('advisor_brief', ['requestId', requestId]),
    advisorEmailBrief: () => call<AdvisorBrief>('advisor_email_brief'),
    advisorAsk: (requestId: string, question: string) =>
      call<Answer>('advisor_ask', ['requestId', requestId], ['question', question]),
    advisorClearAsks: () => call<unknown>('advisor_clear_asks'),
    importArtisan: (what: 'files' | 'folder') => call<ImportReport | null>('import_artisan', ['what', what]),
    exportRoast: (id: string, format: 'csv' | 'json') =>
      call<string | null>('export_roast', ['id', id], ['format', format]),
    backupDatabase: () => call<string | null>('backup_database'),
    restoreDatabase: () => call<string | null>('restore_database'),
    calKinds: (plan: Plan) => call<CalKindInfo[]>('cal_kinds', ['plan', plan]),
    calibrate: (roastId: string, requestId: string) =>
      call<CalProposal>('calibrate', ['roastId', roastId], ['requestId', requestId]),
    saveCalibration: (roastId: string, proposal: CalProposal) =>
      call<unknown>('save_calibration', ['roastId', roastId], ['proposal', proposal]),
    adoptCalibration: (roastId: string, proposal: CalProposal) =>
      call<CalResult>('adopt_calibration', ['roastId', roastId], ['proposal', proposal]),
  };
}

export type BackendApi = ReturnType<typeof makeBackendApi>;

export const backendApi: BackendApi = makeBackendApi(invokeBackend);

// Ties an AI command to its "ai://progress" events: random base-36 digits
// followed by the time in milliseconds, also in base 36.
export function newRequestId(random: () => number = Math.random, now: () => number = Date.now): string {
  return random().toString(36).slice(2) + now().toString(36);
}
