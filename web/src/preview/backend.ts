// The preview back end: answers every command of the page from in-memory
// sample data when the page runs in a plain browser, outside the desktop
// shell, and drives a simulated roaster once a simulated second. Nothing is
// stored and no network request is made.
import type { CommandArgs, CommandName, CommandReplies } from '../api/commands';
import type { AnalysisFilter, Cupping, LiveParams, Plan } from '../api/types';
import { BUILTIN_LIVE_PARAMS } from '../live/paramsBuiltin';
import { analysis, analysisSummary } from './analysis';
import * as liveRoast from './liveRoast';
import { notePhrases } from './phrases';
import { generatePlan, getPlan, planDrift, savePlan } from './plans';
import * as records from './records';
import * as services from './services';
import { archived, db } from './state';
import * as stock from './stock';
import { PreviewFailure, fail, flag, listen, num, optText, sleep, text } from './util';

type Args = Record<string, unknown>;
// Every command the back end binds, each reading only its own arguments.
type Handlers = { [C in CommandName]: (args: CommandArgs[C]) => CommandReplies[C] | Promise<CommandReplies[C]> };

const record = <A extends object, K extends keyof A & string>(a: A, k: K): NonNullable<A[K]> =>
  ((a as Args)[k] ?? fail(`缺少参数 ${k}`)) as NonNullable<A[K]>;
const nothing = (): null => null;

const handlers: Handlers = {
  // settings
  app_info: () => services.appInfo(),
  save_ai_settings: (a) => (services.saveAiSettings(record(a, 'settings')), null),
  save_prefs: (a) => services.savePrefs(record(a, 'prefs')),
  set_api_key: (a) => (services.setApiKey(text(a, 'key')), null),
  clear_api_key: () => (services.clearApiKey(), null),
  refresh_api_key: () => services.refreshApiKey(),
  test_ai: () => services.testAi(),
  save_machine: (a) => (services.saveMachine(record(a, 'machine')), null),
  list_serial_ports: () => structuredClone(services.SAMPLE_PORTS),
  find_roaster: () => services.findRoaster(),
  reset_machine_offsets: () => ((db.machineOffsets = {}), null),
  live_params: () => structuredClone(BUILTIN_LIVE_PARAMS) as LiveParams,
  // account and sync
  account_status: () => services.getAccountStatus(),
  account_start_sign_in: () => services.startDeviceSignIn(),
  account_poll_sign_in: () => services.pollDeviceSignIn(),
  account_email_start: (a) => (services.emailStart(text(a, 'email')), null),
  account_email_confirm: (a) => services.emailConfirm(text(a, 'email'), text(a, 'code')),
  account_cancel_sign_in: nothing,
  account_sign_out: () => (services.signOut(), null),
  account_password_sign_in: (a) => services.passwordSignIn(text(a, 'email'), text(a, 'password')),
  account_password_code: (a) => (services.emailStart(text(a, 'email')), null),
  account_password_reset: (a) => services.passwordReset(text(a, 'email'), text(a, 'code'), text(a, 'password')),
  account_password_change: (a) => (services.passwordChange(text(a, 'current'), text(a, 'password')), null),
  account_open_web: nothing,
  sync_status: () => services.syncStatus(),
  sync_set_enabled: (a) => services.setSync(flag(a, 'on') === true),
  sync_now: nothing,
  sync_delete_cloud: () => services.deleteCloud(),
  // notes
  ai_complete: (a) => services.aiComplete(record(a, 'req')),
  ai_usage: () => services.aiUsage(),
  ai_warm: nothing,
  note_phrases: (a) => notePhrases(text(a, 'field'), optText(a, 'roastId'), optText(a, 'onScreen')),
  // beans
  list_beans: () => records.listBeans(),
  save_bean: (a) => records.saveBean(optText(a, 'id'), record(a, 'info')),
  archive_bean: (a) => (archived.add(records.beanOf(text(a, 'id')).id), null),
  bean_detail: (a) => records.beanDetail(text(a, 'id')),
  reset_bean_calibration: (a) => {
    records.beanOf(text(a, 'id')).calibration = { flavor: null, targets: {}, bean_offsets: {}, machine_offsets: {} };
    return null;
  },
  set_bean_stock: (a) => records.setStock(text(a, 'id'), num(a, 'stockG')),
  set_bean_price: (a) => records.setPrice(text(a, 'id'), num(a, 'price')),
  // green stock
  stock_overview: () => stock.stockOverview(),
  list_lots: (a) => stock.listLots(text(a, 'beanId'), flag(a, 'closed') === true),
  add_lot: (a) => stock.addLot(text(a, 'beanId'), record(a, 'lot'), num(a, 'receivedG') ?? 0),
  edit_lot: (a) => stock.editLot(text(a, 'id'), record(a, 'lot')),
  delete_lot: (a) => (stock.deleteLot(text(a, 'id')), null),
  adjust_lot: (a) => stock.adjustLot(text(a, 'id'), num(a, 'grams') ?? 0, text(a, 'note')),
  count_lot: (a) => stock.countLot(text(a, 'id'), num(a, 'leftG') ?? NaN, text(a, 'note')),
  count_lots: (a) => stock.countLots(record(a, 'counts'), text(a, 'note')),
  close_lot: (a) => (stock.closeLot(text(a, 'id')), null),
  undo_stock_move: (a) => (stock.undoMove(text(a, 'id')), null),
  set_current_lot: (a) => (db.pinned.set(text(a, 'beanId'), text(a, 'lotId')), null),
  set_low_stock: (a) => {
    const low = num(a, 'lowG');
    if (low === null) db.lowStock.delete(text(a, 'beanId'));
    else db.lowStock.set(text(a, 'beanId'), low);
    return null;
  },
  stock_moves: (a) => stock.stockMoves(optText(a, 'beanId'), optText(a, 'lotId'), num(a, 'limit')),
  roast_green_cost: (a) => stock.greenCost(text(a, 'id')),
  export_stock: () => '下载文件夹/生豆库存.csv',
  // roasted stock
  roasted_overview: () => stock.roastedOverview(),
  roasted_lots: (a) => stock.roastedLots(optText(a, 'beanId'), flag(a, 'all') === true),
  add_roasted: (a) => (stock.putRoastedLot(records.roastOf(text(a, 'roastId')), num(a, 'roastedG') ?? 0), null),
  skip_roasted: (a) => (db.skipped.add(text(a, 'roastId')), null),
  remove_roasted_lot: (a) => {
    const id = text(a, 'id');
    db.roastedLots = db.roastedLots.filter((l) => l.id !== id);
    db.roastedMoves = db.roastedMoves.filter((m) => m.lot_id !== id);
    return null;
  },
  take_roasted: (a) =>
    (stock.takeRoasted(text(a, 'beanId'), num(a, 'grams') ?? 0, text(a, 'reason'), text(a, 'note'), optText(a, 'lotId')), null),
  count_roasted: (a) => (stock.countRoasted(text(a, 'id'), num(a, 'leftG') ?? NaN, text(a, 'note')), null),
  undo_roasted_move: (a) => (stock.undoRoastedMove(text(a, 'id')), null),
  roasted_moves: (a) => stock.roastedMoves(optText(a, 'beanId'), optText(a, 'lotId'), num(a, 'limit')),
  set_roasted_bean: (a) =>
    (stock.setRoastedBean(text(a, 'beanId'), text(a, 'brew'), num(a, 'restDays'), num(a, 'peakDays'), num(a, 'minG')), null),
  set_roasted_defaults: (a) => ((db.roastedDefaults = { ...record(a, 'defaults') }), null),
  // plans
  generate_plan: (a) => generatePlan(record(a, 'req')),
  plan_drift: (a) => planDrift(text(a, 'planId')),
  save_plan: (a) => savePlan(text(a, 'id'), record(a, 'plan')),
  get_plan: (a) => getPlan(text(a, 'id')),
  // the live roast
  roast_snapshot: () => liveRoast.snapshot(),
  roast_preheat: (a) => liveRoast.preheat(optText(a, 'planId'), optText(a, 'beanId'), num(a, 'batchG')),
  roast_charge: () => liveRoast.charge(),
  roast_mark: (a) => liveRoast.mark(text(a, 'kind')),
  roast_unmark: (a) => liveRoast.unmark(text(a, 'kind')),
  roast_controls: (a) => (liveRoast.setControls(num(a, 'power'), num(a, 'airflow'), undefined, 'manual'), null),
  roast_drum: (a) => (liveRoast.setControls(null, null, num(a, 'drum'), 'manual'), null),
  roast_options: (a) => liveRoast.options(num(a, 'speed'), flag(a, 'autoFollow'), flag(a, 'autoMark')),
  roast_drop: () => liveRoast.drop(),
  roast_abort: () => liveRoast.abort(),
  dismiss_recovery: () => ((liveRoast.live.recovery = null), liveRoast.snapshot()),
  quit_app: nothing,
  // updates
  app_update_status: () => ({ ...db.update }),
  app_update_check: () => services.updateCheck(),
  app_update_install: () => (services.updateInstall(), null),
  app_update_open_installer: nothing,
  // history
  list_roasts: (a) => records.listRoasts(optText(a, 'beanId')),
  get_roast: (a) => records.getRoast(text(a, 'id')),
  save_cupping: (a) => (records.saveCupping(text(a, 'id'), record(a, 'cupping') as Cupping), null),
  delete_roast: (a) => (records.deleteRoast(text(a, 'id')), null),
  save_outcome: (a) => records.saveOutcome(text(a, 'id'), record(a, 'outcome')),
  link_roast_bean: (a) => records.linkRoastBean(text(a, 'id'), optText(a, 'beanId')),
  // statistics
  analysis: (a) => analysis((a.filter ?? {}) as AnalysisFilter),
  analysis_summary: (a) => analysisSummary((a.filter ?? {}) as AnalysisFilter, text(a, 'requestId')),
  // advisor
  advisor_state: () => services.advisorState(),
  advisor_set_prefs: (a) => services.advisorSetPrefs(num(a, 'leadDays'), flag(a, 'autoBrief')),
  advisor_purchase: (a) => services.advisorPurchase(text(a, 'requestId')),
  advisor_week: (a) => services.advisorWeek(text(a, 'requestId')),
  advisor_brief: (a) => services.advisorBrief(text(a, 'requestId')),
  advisor_email_brief: () => services.advisorEmailBrief(),
  advisor_ask: (a) => services.advisorAsk(text(a, 'requestId'), text(a, 'question')),
  advisor_clear_asks: () => ((db.advisor.asks = []), null),
  // files
  import_artisan: () => records.importArtisan(),
  export_roast: (a) => records.exportRoast(text(a, 'id'), text(a, 'format')),
  backup_database: () => '下载文件夹/zadid-ize-备份.db',
  restore_database: () => fail('浏览器预览没有数据库，恢复要在桌面 App 里做。'),
  // calibration
  cal_kinds: (a) => records.calKinds((a.plan ?? null) as Plan | null),
  calibrate: (a) => records.calibrate(text(a, 'roastId'), text(a, 'requestId')),
  save_calibration: (a) => records.saveCalibration(text(a, 'roastId'), record(a, 'proposal')),
  adopt_calibration: (a) => records.adoptCalibration(text(a, 'roastId'), record(a, 'proposal')),
};

const CALL_PAUSE_MS = 30;

// Resolves with the command's reply in the native back end's JSON shape,
// or rejects with its message text, as the shell would.
export async function mockInvoke(name: string, args?: Args): Promise<unknown> {
  await sleep(CALL_PAUSE_MS);
  const handler = (handlers as unknown as Record<string, (a: Args) => unknown>)[name];
  if (!handler) throw `预览模式不支持 ${name}`;
  try {
    const reply = await handler(args ?? {});
    return reply === undefined ? null : reply;
  } catch (e) {
    if (e instanceof PreviewFailure) throw e.message;
    throw String(e);
  }
}

export function mockListen(event: string, handler: (payload: unknown) => void): () => void {
  return listen(event, handler);
}

export const previewBackend = { mockInvoke, mockListen, commands: Object.keys(handlers) as CommandName[] };

liveRoast.startRoaster();
