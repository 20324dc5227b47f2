import { describe, expect, it } from 'vitest';
import { argsOf, ENDING_TEXT, makeBackendApi, newRequestId } from './backendApi';
import { toDisplayError, type CallOptions } from './bridge';
import { COMMANDS as TABLE } from './commands';
import { makeOwedWrites } from './owedWrites';

// Every command of the system: method, command name, argument keys in order.
const COMMANDS: ReadonlyArray<readonly [string, string, readonly string[]]> = [
  ['appInfo', 'app_info', []],
  ['saveAiSettings', 'save_ai_settings', ['settings']],
  ['savePrefs', 'save_prefs', ['prefs']],
  ['setApiKey', 'set_api_key', ['key']],
  ['clearApiKey', 'clear_api_key', []],
  ['refreshApiKey', 'refresh_api_key', []],
  ['testAi', 'test_ai', []],
  ['accountStatus', 'account_status', []],
  ['accountStartSignIn', 'account_start_sign_in', []],
  ['accountPollSignIn', 'account_poll_sign_in', []],
  ['accountEmailStart', 'account_email_start', ['email']],
  ['accountEmailConfirm', 'account_email_confirm', ['email', 'code']],
  ['accountCancelSignIn', 'account_cancel_sign_in', []],
  ['accountSignOut', 'account_sign_out', []],
  ['accountPasswordSignIn', 'account_password_sign_in', ['email', 'password']],
  ['accountPasswordCode', 'account_password_code', ['email']],
  ['accountPasswordReset', 'account_password_reset', ['email', 'code', 'password']],
  ['accountPasswordChange', 'account_password_change', ['current', 'password']],
  ['accountOpenWeb', 'account_open_web', ['page']],
  ['syncStatus', 'sync_status', []],
  ['syncSetEnabled', 'sync_set_enabled', ['on']],
  ['syncNow', 'sync_now', []],
  ['syncDeleteCloud', 'sync_delete_cloud', []],
  ['aiComplete', 'ai_complete', ['req']],
  ['aiUsage', 'ai_usage', []],
  ['aiWarm', 'ai_warm', []],
  ['notePhrases', 'note_phrases', ['field', 'roastId', 'onScreen']],
  ['saveMachine', 'save_machine', ['machine']],
  ['listSerialPorts', 'list_serial_ports', []],
  ['findRoaster', 'find_roaster', ['hb']],
  ['resetMachineOffsets', 'reset_machine_offsets', []],
  ['listBeans', 'list_beans', []],
  ['saveBean', 'save_bean', ['id', 'info']],
  ['archiveBean', 'archive_bean', ['id']],
  ['beanDetail', 'bean_detail', ['id']],
  ['resetBeanCalibration', 'reset_bean_calibration', ['id']],
  ['setBeanStock', 'set_bean_stock', ['id', 'stockG']],
  ['setBeanPrice', 'set_bean_price', ['id', 'price']],
  ['stockOverview', 'stock_overview', []],
  ['listLots', 'list_lots', ['beanId', 'closed']],
  ['addLot', 'add_lot', ['beanId', 'lot', 'receivedG']],
  ['editLot', 'edit_lot', ['id', 'lot']],
  ['deleteLot', 'delete_lot', ['id']],
  ['adjustLot', 'adjust_lot', ['id', 'grams', 'note']],
  ['countLot', 'count_lot', ['id', 'leftG', 'note']],
  ['countLots', 'count_lots', ['counts', 'note']],
  ['closeLot', 'close_lot', ['id']],
  ['undoStockMove', 'undo_stock_move', ['id']],
  ['setCurrentLot', 'set_current_lot', ['beanId', 'lotId']],
  ['setLowStock', 'set_low_stock', ['beanId', 'lowG']],
  ['stockMoves', 'stock_moves', ['beanId', 'lotId', 'limit']],
  ['roastGreenCost', 'roast_green_cost', ['id']],
  ['exportStock', 'export_stock', []],
  ['roastedOverview', 'roasted_overview', []],
  ['roastedLots', 'roasted_lots', ['beanId', 'all']],
  ['addRoasted', 'add_roasted', ['roastId', 'roastedG']],
  ['skipRoasted', 'skip_roasted', ['roastId']],
  ['removeRoastedLot', 'remove_roasted_lot', ['id']],
  ['takeRoasted', 'take_roasted', ['beanId', 'grams', 'reason', 'note', 'lotId']],
  ['countRoasted', 'count_roasted', ['id', 'leftG', 'note']],
  ['undoRoastedMove', 'undo_roasted_move', ['id']],
  ['roastedMoves', 'roasted_moves', ['beanId', 'lotId', 'limit']],
  ['setRoastedBean', 'set_roasted_bean', ['beanId', 'brew', 'restDays', 'peakDays', 'minG']],
  ['setRoastedDefaults', 'set_roasted_defaults', ['defaults']],
  ['generatePlan', 'generate_plan', ['req']],
  ['planDrift', 'plan_drift', ['planId']],
  ['savePlan', 'save_plan', ['id', 'plan']],
  ['getPlan', 'get_plan', ['id']],
  ['roastSnapshot', 'roast_snapshot', []],
  ['roastPreheat', 'roast_preheat', ['planId', 'beanId', 'batchG']],
  ['roastCharge', 'roast_charge', []],
  ['roastMark', 'roast_mark', ['kind']],
  ['roastUnmark', 'roast_unmark', ['kind']],
  ['roastControls', 'roast_controls', ['power', 'airflow']],
  ['roastDrum', 'roast_drum', ['drum']],
  ['liveParams', 'live_params', []],
  ['updateStatus', 'app_update_status', []],
  ['updateCheck', 'app_update_check', []],
  ['updateInstall', 'app_update_install', []],
  ['updateOpenInstaller', 'app_update_open_installer', []],
  ['roastOptions', 'roast_options', ['speed', 'autoFollow', 'autoMark']],
  ['roastDrop', 'roast_drop', []],
  ['roastAbort', 'roast_abort', []],
  ['dismissRecovery', 'dismiss_recovery', []],
  ['quitApp', 'quit_app', []],
  ['listRoasts', 'list_roasts', ['beanId']],
  ['getRoast', 'get_roast', ['id']],
  ['saveCupping', 'save_cupping', ['id', 'cupping']],
  ['deleteRoast', 'delete_roast', ['id']],
  ['saveOutcome', 'save_outcome', ['id', 'outcome']],
  ['linkRoastBean', 'link_roast_bean', ['id', 'beanId']],
  ['analysis', 'analysis', ['filter']],
  ['analysisSummary', 'analysis_summary', ['filter', 'requestId']],
  ['advisorState', 'advisor_state', []],
  ['advisorSetPrefs', 'advisor_set_prefs', ['leadDays', 'autoBrief']],
  ['advisorPurchase', 'advisor_purchase', ['requestId']],
  ['advisorWeek', 'advisor_week', ['requestId']],
  ['advisorBrief', 'advisor_brief', ['requestId']],
  ['advisorEmailBrief', 'advisor_email_brief', []],
  ['advisorAsk', 'advisor_ask', ['requestId', 'question']],
  ['advisorClearAsks', 'advisor_clear_asks', []],
  ['importArtisan', 'import_artisan', ['what']],
  ['exportRoast', 'export_roast', ['id', 'format']],
  ['backupDatabase', 'backup_database', []],
  ['restoreDatabase', 'restore_database', []],
  ['calKinds', 'cal_kinds', ['plan']],
  ['calibrate', 'calibrate', ['roastId', 'requestId']],
  ['saveCalibration', 'save_calibration', ['roastId', 'proposal']],
  ['adoptCalibration', 'adopt_calibration', ['roastId', 'proposal']],
];

type Call = { command: string; args: Record<string, unknown> | undefined; argCount: number; options?: CallOptions };

describe('calls after the page asked the program to quit', () => {
  // Every call refused as the ending program refuses; quit_app itself never answered.
  function endingApi(refusal: string) {
    return makeBackendApi(<T,>(command: string) =>
      command === 'quit_app' ? new Promise<T>(() => {}) : Promise.reject(new Error(refusal)),
    );
  }
  // How a call stands a little while after it was made.
  const settles = (promise: Promise<unknown>) =>
    Promise.race([
      promise.then(
        () => 'resolved',
        () => 'rejected',
      ),
      new Promise((resolve) => setTimeout(() => resolve('pending'), 20)),
    ]);

  it.each([
    ['before the quit, the ending refusal', false, ENDING_TEXT, 'rejected'],
    ['after the quit, any other failure', true, '设备未连接', 'rejected'],
    ['after the quit, the ending refusal', true, ENDING_TEXT, 'pending'],
  ])('%s', async (_name, quit, refusal, outcome) => {
    const api = endingApi(refusal);
    if (quit) void api.quitApp();
    expect(await settles(api.roastSnapshot())).toBe(outcome);
  });
});

function recordingApi() {
  const calls: Call[] = [];
  const api = makeBackendApi(<T,>(command: string, ...rest: [Record<string, unknown>?, CallOptions?]) => {
    calls.push({ command, args: rest[0], argCount: rest.length, options: rest[1] });
    return Promise.resolve(null as T);
  });
  return { api: api as unknown as Record<string, (...a: unknown[]) => Promise<unknown>>, calls };
}

describe('backendApi', () => {
  it('has exactly one method per command of the system', () => {
    const { api } = recordingApi();
    expect(COMMANDS).toHaveLength(109);
    expect(Object.keys(api).sort()).toEqual(COMMANDS.map(([m]) => m).sort());
    expect(new Set(COMMANDS.map(([, c]) => c)).size).toBe(109);
  });

  it('names the commands and keys of the command table, and no others', () => {
    expect(Object.keys(TABLE).sort()).toEqual(COMMANDS.map(([, c]) => c).sort());
    for (const [, command, keys] of COMMANDS) {
      expect(TABLE[command as keyof typeof TABLE].args, command).toEqual(keys);
    }
  });

  it.each(COMMANDS)('%s sends %s with its camelCase arguments in order', async (method, command, keys) => {
    const { api, calls } = recordingApi();
    const values = keys.map((k) => `value of ${k}`);
    await api[method](...values);
    expect(calls).toHaveLength(1);
    expect(calls[0].command).toBe(command);
    if (keys.length === 0) {
      // A command without arguments gets no argument object at all.
      expect(calls[0].argCount).toBe(0);
    } else {
      expect(Object.keys(calls[0].args!)).toEqual(keys);
      expect(Object.values(calls[0].args!)).toEqual(values);
    }
  });

  it.each([
    ['stockMoves', ['b1', 'l1'], 'limit', 200],
    ['stockMoves', ['b1', 'l1', 100], 'limit', 100],
    ['stockMoves', ['b1', 'l1', null], 'limit', null],
    ['roastedMoves', ['b1', null], 'limit', 200],
    ['roastedMoves', ['b1', null, null], 'limit', null],
    ['notePhrases', ['roast_note', 'r1'], 'onScreen', null],
    ['notePhrases', ['roast_note', 'r1', { bt: 200 }], 'onScreen', { bt: 200 }],
  ] as const)('%s(%j) sends %s = %j', async (method, given, key, sent) => {
    const { api, calls } = recordingApi();
    await api[method](...given);
    expect(calls[0].args![key]).toEqual(sent);
  });

  it('asks to reuse an unchanged reply only for the two large reads', async () => {
    const { api, calls } = recordingApi();
    for (const [method, , keys] of COMMANDS) await api[method](...keys.map(() => null));
    const reusing = calls.filter((c) => c.options?.reuse).map((c) => c.command);
    expect(reusing).toEqual(['list_roasts', 'analysis']);
    // Their arguments go as for every other call.
    expect(calls.find((c) => c.command === 'list_roasts')).toMatchObject({ args: { beanId: null }, argCount: 2 });
  });

  it('sends the two large reads only once every owed write is answered, other calls at once', async () => {
    const owed = makeOwedWrites();
    const sent: string[] = [];
    let answer: () => void = () => {};
    const api = makeBackendApi(<T,>(command: string) => {
      sent.push(command);
      if (command !== 'save_outcome') return Promise.resolve(null as T);
      return new Promise<T>((resolve) => (answer = () => resolve(null as T)));
    }, owed);
    // An edit still waiting for its quiet time: the first settling sends it,
    // later ones wait for the same save, as a saver does.
    let saving: Promise<unknown> | null = null;
    const release = owed.add(() => (saving ??= api.saveOutcome('r1', {} as never).finally(() => release())));
    const rows = api.listRoasts(null);
    const figures = api.analysis({});
    void api.getRoast('r1');
    await Promise.resolve();
    expect(sent).toEqual(['save_outcome', 'get_roast']);
    answer();
    await Promise.all([rows, figures]);
    expect(sent).toEqual(['save_outcome', 'get_roast', 'list_roasts', 'analysis']);
    // Nothing owed: sent at once, in the same turn.
    void api.listRoasts(null);
    expect(sent.at(-1)).toBe('list_roasts');
    expect(owed.any).toBe(false);
  });

  it('reads after a failed owed write too', async () => {
    const owed = makeOwedWrites();
    const sent: string[] = [];
    const api = makeBackendApi(<T,>(command: string) => {
      sent.push(command);
      return command === 'save_cupping' ? Promise.reject(new Error('refused')) : Promise.resolve(null as T);
    }, owed);
    let saving: Promise<unknown> | null = null;
    const release = owed.add(() => (saving ??= api.saveCupping('r1', {} as never).finally(() => release())));
    await api.listRoasts(null);
    expect(sent).toEqual(['save_cupping', 'list_roasts']);
  });

  it('leaves out a value the caller left undefined but sends null', async () => {
    const { api, calls } = recordingApi();
    await api.roastPreheat(undefined, null, 500);
    expect(calls[0].args).toEqual({ beanId: null, batchG: 500 });
    expect('planId' in calls[0].args!).toBe(false);
    expect(argsOf([['a', undefined], ['b', 0], ['c', null]])).toEqual({ b: 0, c: null });
  });
});

describe('newRequestId', () => {
  it('is the random digits in base 36 followed by the time in base 36', () => {
    expect(newRequestId(() => 0.5, () => 36 ** 3)).toBe('i1000');
  });

  it('is made of base-36 characters only and differs between calls', () => {
    const a = newRequestId();
    const b = newRequestId();
    expect(a).toMatch(/^[0-9a-z]+$/);
    expect(a).not.toBe(b);
  });
});

describe('command failures', () => {
  const upper = (text: string) => `<${text}>`;
  it.each([
    ['a display text', '找不到豆子', '<找不到豆子>'],
    ['an Error', new Error('设备未连接'), '<设备未连接>'],
    ['an object', { code: 7 }, '<{"code":7}>'],
  ])('reach the caller as an Error with the translated text of %s', (_name, reason, message) => {
    const error = toDisplayError(reason, upper);
    expect(error).toBeInstanceOf(Error);
    expect(error.message).toBe(message);
  });
});
