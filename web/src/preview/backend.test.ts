// The preview back end on its own: every command of the client's table has
// an answer of the declared kind, and the simulated roaster roasts.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { CommandName, CommandReplies } from '../api/commands';
import type { Snapshot, Tick } from '../api/types';

type Backend = typeof import('./backend');
type Args = Record<string, unknown>;

// The JSON kind of a reply type, not counting a null it may also be.
type KindOf<T> = [T] extends [null]
  ? 'null'
  : NonNullable<T> extends unknown[]
    ? 'array'
    : NonNullable<T> extends string
      ? 'string'
      : NonNullable<T> extends number
        ? 'number'
        : 'object';

// Checked by the compiler against the declared replies: a command added to
// the client's table fails to build here until the preview answers it.
const REPLY_KINDS: { [C in CommandName]: KindOf<CommandReplies[C]> } = {
  app_info: 'object', save_ai_settings: 'null', save_prefs: 'object', set_api_key: 'null', clear_api_key: 'null',
  refresh_api_key: 'object', test_ai: 'object', account_status: 'object', account_start_sign_in: 'object',
  account_poll_sign_in: 'object', account_email_start: 'null', account_email_confirm: 'object',
  account_cancel_sign_in: 'null', account_sign_out: 'null', account_password_sign_in: 'object',
  account_password_code: 'null', account_password_reset: 'object', account_password_change: 'null',
  account_open_web: 'null', sync_status: 'object', sync_set_enabled: 'object', sync_now: 'null',
  sync_delete_cloud: 'object', ai_complete: 'object', ai_usage: 'array', ai_warm: 'null', note_phrases: 'object',
  save_machine: 'null', list_serial_ports: 'array', find_roaster: 'array', reset_machine_offsets: 'null',
  list_beans: 'array', save_bean: 'object', archive_bean: 'null', bean_detail: 'object',
  reset_bean_calibration: 'null', set_bean_stock: 'object', set_bean_price: 'object', stock_overview: 'object',
  list_lots: 'array', add_lot: 'object', edit_lot: 'object', delete_lot: 'null', adjust_lot: 'object',
  count_lot: 'object', count_lots: 'number', close_lot: 'null', undo_stock_move: 'null', set_current_lot: 'null',
  set_low_stock: 'null', stock_moves: 'array', roast_green_cost: 'number', export_stock: 'string',
  roasted_overview: 'object', roasted_lots: 'array', add_roasted: 'null', skip_roasted: 'null',
  remove_roasted_lot: 'null', take_roasted: 'null', count_roasted: 'null', undo_roasted_move: 'null',
  roasted_moves: 'array', set_roasted_bean: 'null', set_roasted_defaults: 'null', generate_plan: 'object',
  plan_drift: 'object', save_plan: 'object', get_plan: 'object', roast_snapshot: 'object', roast_preheat: 'object',
  roast_charge: 'object', roast_mark: 'object', roast_unmark: 'object', roast_controls: 'null', roast_drum: 'null',
  live_params: 'object', app_update_status: 'object', app_update_check: 'object', app_update_install: 'null',
  app_update_open_installer: 'null', roast_options: 'object', roast_drop: 'string', roast_abort: 'object',
  dismiss_recovery: 'object', quit_app: 'null', list_roasts: 'array', get_roast: 'object', save_cupping: 'null',
  delete_roast: 'null', save_outcome: 'object', link_roast_bean: 'object', analysis: 'object',
  analysis_summary: 'object', advisor_state: 'object', advisor_set_prefs: 'object', advisor_purchase: 'object',
  advisor_week: 'object', advisor_brief: 'object', advisor_email_brief: 'object', advisor_ask: 'object',
  advisor_clear_asks: 'null', import_artisan: 'object', export_roast: 'string', backup_database: 'string',
  restore_database: 'string', cal_kinds: 'array', calibrate: 'object', save_calibration: 'object',
  adopt_calibration: 'object',
};

const kindOf = (v: unknown): string => (v === null ? 'null' : Array.isArray(v) ? 'array' : typeof v);

const HANG_BOUND_MS = 300_000;

let backend: Backend;
let ticks: Tick[];
let saved: unknown[];

beforeEach(async () => {
  vi.useFakeTimers();
  vi.resetModules();
  backend = await import('./backend');
  ticks = [];
  saved = [];
  backend.mockListen('roast://tick', (t) => ticks.push(t as Tick));
  backend.mockListen('roast://saved', (id) => saved.push(id));
  // A bound on a hang: the first load transforms the page's shared modules,
  // which on a loaded build machine takes long.
}, HANG_BOUND_MS);

afterEach(() => {
  vi.clearAllTimers();
  vi.useRealTimers();
});

// Lets simulated time pass until the call settles.
async function call<C extends CommandName>(name: C, args: Args = {}): Promise<CommandReplies[C]> {
  let settled = false;
  const reply = backend.mockInvoke(name, args).finally(() => {
    settled = true;
  });
  reply.catch(() => {});
  while (!settled) await vi.advanceTimersByTimeAsync(50);
  return reply as Promise<CommandReplies[C]>;
}

async function refusal(name: CommandName | string, args: Args = {}): Promise<unknown> {
  return call(name as CommandName, args).then(
    () => 'answered',
    (e) => e,
  );
}

const seconds = (n: number) => vi.advanceTimersByTimeAsync(n * 1000);

// A planned roast followed and marked by the program until it drops itself.
async function planned(): Promise<string> {
  const beans = await call('list_beans');
  const detail = await call('bean_detail', { id: beans[0].id });
  await call('roast_options', { speed: 1, autoFollow: true, autoMark: true });
  await call('roast_preheat', { planId: detail.plans[0].id, beanId: null, batchG: null });
  // Long enough for the drum to reach the charge temperature.
  await seconds(300);
  await call('roast_charge');
  for (let i = 0; i < 1500 && saved.length === 0; i++) await seconds(1);
  return saved[0] as string;
}

describe('every command of the client', () => {
  it('has a preview answer of the declared kind', async () => {
    const roastId = await planned();
    expect(roastId).toBeTruthy();
    const beans = await call('list_beans');
    const beanId = beans[0].id;
    const detail = await call('bean_detail', { id: beanId });
    const plan = detail.plans[0];
    const lots = await call('list_lots', { beanId, closed: false });
    const lot = { ...[...lots].sort((a, b) => b.left_g - a.left_g)[0], price_per_kg: 140 };
    await call('save_outcome', { id: roastId, outcome: { roasted_g: 510, color_whole: null, color_ground: null, notes: '' } });
    await call('save_cupping', { id: roastId, cupping: { scores: {}, liked: [], issues: ['尖酸', '平淡'], text: '', overall: 80 } });
    const proposal = await call('calibrate', { roastId, requestId: 'r1' });
    const moves = await call('stock_moves', { beanId, lotId: null, limit: 5 });
    const rlots = await call('roasted_lots', { beanId, all: false });
    const rmoves = await call('roasted_moves', { beanId, lotId: null, limit: 50 });
    await call('account_email_start', { email: 'a@example.test' });
    const freshLot = await call('add_lot', { beanId, lot, receivedG: 1000 });
    const machine = (await call('app_info')).machine;

    const args: Partial<Record<CommandName, Args>> = {
      save_ai_settings: { settings: { base_url: 'https://x.test', model: 'm', complete_model: 'c' } },
      save_prefs: { prefs: { language: 'zh', temp_unit: 'C', currency: '¥', ai_autocomplete: true } },
      set_api_key: { key: 'k-123' },
      account_email_start: { email: 'a@example.test' },
      account_email_confirm: { email: 'a@example.test', code: '246810' },
      account_password_sign_in: { email: 'a@example.test', password: 'preview-2468' },
      account_password_code: { email: 'a@example.test' },
      account_password_reset: { email: 'a@example.test', code: '246810', password: 'longer-password' },
      account_password_change: { current: 'longer-password', password: 'another-password' },
      sync_set_enabled: { on: true },
      ai_complete: { req: { field: 'roast_note', text: '一爆后发展', roast_id: roastId } },
      note_phrases: { field: 'roast_note', roastId, onScreen: '' },
      save_machine: { machine },
      find_roaster: { hb: machine.hb },
      save_bean: { id: null, info: { name: '新豆', origin: '', process: '', variety: '', altitude: '', notes: '' } },
      archive_bean: { id: beans[1].id },
      bean_detail: { id: beanId },
      reset_bean_calibration: { id: beans[1].id },
      set_bean_stock: { id: beanId, stockG: 9000 },
      set_bean_price: { id: beanId, price: 150 },
      list_lots: { beanId, closed: true },
      add_lot: { beanId, lot, receivedG: 2000 },
      edit_lot: { id: lot.id, lot },
      delete_lot: { id: freshLot.id },
      adjust_lot: { id: lot.id, grams: -10, note: '' },
      count_lot: { id: lot.id, leftG: 1000, note: '' },
      count_lots: { counts: [{ id: lot.id, left_g: 900 }], note: '' },
      close_lot: { id: lots.find((l) => l.id !== lot.id)!.id },
      undo_stock_move: { id: moves[0].id },
      set_current_lot: { beanId, lotId: lot.id },
      set_low_stock: { beanId, lowG: 1000 },
      stock_moves: { beanId, lotId: null, limit: 10 },
      roast_green_cost: { id: roastId },
      roasted_lots: { beanId, all: true },
      add_roasted: { roastId, roastedG: 505 },
      skip_roasted: { roastId },
      remove_roasted_lot: { id: rlots[rlots.length - 1].id },
      take_roasted: { beanId, grams: 10, reason: 'self', note: '', lotId: null },
      count_roasted: { id: rlots[0].id, leftG: 400, note: '' },
      undo_roasted_move: { id: rmoves.find((m) => m.kind === 'out')!.id },
      roasted_moves: { beanId, lotId: null, limit: 10 },
      set_roasted_bean: { beanId, brew: 'espresso', restDays: 10, peakDays: 30, minG: 500 },
      set_roasted_defaults: { defaults: { rest_filter_days: 6, rest_espresso_days: 12, peak_days: 20 } },
      generate_plan: { req: { bean_id: beanId, flavor: { style: 'sweet', notes: '' }, batch_g: 600, mode: 'ai', request_id: 'p1' } },
      plan_drift: { planId: plan.id },
      save_plan: { id: plan.id, plan: plan.plan },
      get_plan: { id: plan.id },
      roast_preheat: { planId: null, beanId, batchG: 500 },
      roast_mark: { kind: 'first_crack' },
      roast_unmark: { kind: 'first_crack' },
      roast_controls: { power: 60, airflow: 40 },
      roast_drum: { drum: 5 },
      roast_options: { speed: 2, autoFollow: false, autoMark: false },
      list_roasts: { beanId: null },
      get_roast: { id: roastId },
      save_cupping: { id: roastId, cupping: { scores: {}, liked: [], issues: [], text: '', overall: 85 } },
      save_outcome: { id: roastId, outcome: { roasted_g: 512, color_whole: null, color_ground: null, notes: '' } },
      link_roast_bean: { id: 'later', beanId },
      analysis: { filter: {} },
      analysis_summary: { filter: {}, requestId: 'a1' },
      advisor_set_prefs: { leadDays: 10, autoBrief: true },
      advisor_purchase: { requestId: 'ad1' },
      advisor_week: { requestId: 'ad2' },
      advisor_brief: { requestId: 'ad3' },
      advisor_ask: { requestId: 'ad4', question: '最近烘了什么？' },
      import_artisan: { what: 'folder' },
      export_roast: { id: roastId, format: 'csv' },
      cal_kinds: { plan: plan.plan },
      calibrate: { roastId, requestId: 'c2' },
      save_calibration: { roastId, proposal },
      adopt_calibration: { roastId, proposal },
      delete_roast: { id: 'later' },
    };
    // Commands that need a state the walk reaches only later.
    const ORDER: CommandName[] = ['roast_green_cost', 'import_artisan', 'roast_preheat', 'roast_charge', 'roast_mark', 'app_update_check', 'app_update_install', 'advisor_brief'];
    // The rest in the preview's own order (its table groups the commands by
    // subject, so a sign-in comes before what needs it), which the compiler
    // holds to the back end's commands.
    const names = [...ORDER, ...backend.previewBackend.commands.filter((n) => !ORDER.includes(n) && n !== 'delete_roast'), 'delete_roast' as const];
    const refusals: Record<string, unknown> = {};
    for (const name of names) {
      let a = args[name] ?? {};
      if (name === 'link_roast_bean' || name === 'delete_roast') {
        const imported = (await call('list_roasts', { beanId: null })).find((r) => r.imported)!;
        a = { ...a, id: imported.id };
      }
      const reply = await call(name, a).catch((e) => {
        refusals[name] = e;
        return undefined;
      });
      if (name in refusals) continue;
      expect(kindOf(reply), name).toBe(REPLY_KINDS[name]);
    }
    expect(refusals).toEqual({
      restore_database: '浏览器预览没有数据库，恢复要在桌面 App 里做。',
      app_update_install: '正在烘焙，出豆以后再重启更新',
    });
  }, HANG_BOUND_MS);

  it('refuses a command it does not know, by name', async () => {
    expect(await refusal('no_such_command')).toBe('预览模式不支持 no_such_command');
  });
});

describe('the simulated roast', () => {
  it('follows a plan through its phases, drops by itself and is saved once', async () => {
    const id = await planned();
    const snap = await call('roast_snapshot');
    expect(snap.phase).toBe('done');
    expect(snap.saved_roast_id).toBe(id);
    expect(snap.events.map((e) => e.kind)).toEqual(['charge', 'turning_point', 'yellow', 'first_crack', 'drop']);
    expect(snap.controls.map((c) => c.source)).toEqual(['start', ...Array(snap.controls.length - 1).fill('plan')]);
    expect(ticks.filter((t) => t.dropped)).toHaveLength(1);
    expect(saved).toEqual([id]);

    const roast = await call('get_roast', { id });
    const plan = roast.plan!;
    const drop = roast.summary.drop!;
    const fc = roast.summary.first_crack!;
    expect(drop.bt >= plan.drop.bt || drop.t >= plan.drop.t + 90).toBe(true);
    expect(roast.summary.dev_time).toBe(drop.t - fc.t);
    expect(roast.summary.deltas.map((d) => d.key)).toEqual(['tp_t', 'yellow_t', 'fc_t', 'fc_bt', 'drop_t', 'drop_bt', 'dev_t', 'dtr']);
    expect(roast.summary.ror_at_fc).not.toBeNull();
    expect(roast.samples.slice(0, 5).every((s) => s.ror == null)).toBe(true);

    // The drop came off the bean's green stock.
    const moves = await call('stock_moves', { beanId: roast.bean_id, lotId: null, limit: 5 });
    expect(moves.filter((m) => m.roast_id === id).reduce((s, m) => s + m.grams, 0)).toBe(-600);

    expect(await refusal('roast_drop')).toBe('还没有入豆');
    expect(saved).toEqual([id]);
  });

  it('never drops by itself without a plan', async () => {
    await call('roast_options', { speed: 1, autoFollow: true, autoMark: true });
    await call('roast_preheat', { planId: null, beanId: null, batchG: null });
    await call('roast_charge');
    await seconds(1500);
    const snap = await call('roast_snapshot');
    expect(snap.phase).toBe('roasting');
    expect(snap.events.map((e) => e.kind)).toEqual(['charge', 'turning_point', 'yellow', 'first_crack']);
    expect(saved).toEqual([]);
    expect(await call('roast_drop')).toBe(snap.saved_roast_id ?? saved[0]);
  });

  it.each([
    ['two manual changes within a second are one', ['manual', 'manual'], ['start', 'manual']],
    ['a plan step and a manual change are two', ['plan', 'manual'], ['start', 'plan', 'manual']],
  ])('%s', async (_name, sources, want) => {
    const beans = await call('list_beans');
    const plan = (await call('bean_detail', { id: beans[0].id })).plans[0];
    await call('roast_options', { speed: 1, autoFollow: sources[0] === 'plan', autoMark: false });
    await call('roast_preheat', { planId: plan.id, beanId: null, batchG: null });
    await call('roast_charge');
    // The plan's second step is due at 150 s; the tick before it applies it.
    await seconds(sources[0] === 'plan' ? 149 : 10);
    if (sources[0] === 'manual') await call('roast_controls', { power: 50, airflow: 40 });
    await call('roast_controls', { power: 55, airflow: 45 });
    const snapshot = await call('roast_snapshot');
    expect(snapshot.controls.map((c) => c.source)).toEqual(want);
    expect(snapshot.power).toBe(55);
  });

  it('marks only while roasting, one event of a kind', async () => {
    expect(await refusal('roast_mark', { kind: 'yellow' })).toBe('只有在烘焙中才能标记事件');
    await call('roast_preheat', { planId: null, beanId: null, batchG: null });
    await call('roast_charge');
    await seconds(30);
    await call('roast_mark', { kind: 'yellow' });
    await seconds(10);
    const snap = await call('roast_mark', { kind: 'yellow' });
    expect(snap.events.filter((e) => e.kind === 'yellow').map((e) => e.t)).toEqual([snap.samples[snap.samples.length - 1].t]);
    expect(await refusal('roast_charge')).toBe('只能在预热状态下入豆');
    expect(await refusal('roast_preheat', { planId: null, beanId: null, batchG: null })).toBe('正在烘焙中，先出豆或放弃这一锅');
  });
});

describe('sample data', () => {
  it('imports the sample logs once', async () => {
    const first = (await call('import_artisan', { what: 'folder' }))!;
    const second = (await call('import_artisan', { what: 'files' }))!;
    expect([first.imported, first.failed.length, first.adjusted.length]).toEqual([36, 1, 2]);
    expect([second.imported, second.duplicates]).toEqual([0, 36]);
    expect(await call('list_roasts', { beanId: null })).toHaveLength(36);
  });

  it('leaves every lot as it was when a batch count fails part-way', async () => {
    const beans = await call('list_beans');
    const before = await call('list_lots', { beanId: beans[0].id, closed: true });
    const counts = [
      { id: before[0].id, left_g: 100 },
      { id: 'no-such-lot', left_g: 5 },
    ];
    expect(await refusal('count_lots', { counts, note: '' })).toBe('没有这一批');
    expect(await call('list_lots', { beanId: beans[0].id, closed: true })).toEqual(before);
  });

  it('judges the sample lots fresh as the real back end does, and alerts in days', async () => {
    const overview = await call('roasted_overview');
    const lots = overview.beans.flatMap((b) => b.lots.map((l) => [b.name, l.age_days, l.status, l.days_left, l.ready_in ?? null]));
    // Filter use: 7 days of rest, then 21 at their best.
    expect(lots).toEqual(
      expect.arrayContaining([
        ['耶加雪菲 孔加 G1', 2, 'resting', 26, 5],
        ['耶加雪菲 孔加 G1', 9, 'peak', 19, null],
        ['薇拉 粉红波旁', 24, 'late', 4, null],
      ]),
    );
    const alerts = overview.beans.flatMap((b) => b.alerts.filter((a) => a.kind !== 'low'));
    expect(alerts.map((a) => [a.kind, a.value])).toEqual([['late', 4]]);
  });

  it('starts the AI settings on the built-in staging gateway', async () => {
    const info = await call('app_info');
    // The settings pane names the gateway by comparing with these two.
    expect(info.ai.base_url).toBe(info.staging_url);
    expect(info.prod_url).not.toBe(info.staging_url);
  });

  it.each([
    ['', 'zh', '¥'],
    ['?key=missing', 'missing', 'gcloud 需要重新登录。在终端运行 gcloud auth login，然后点「重新获取」。'],
    ['?key=checking', 'checking', null],
    ['?recovery=saved', 'ready', null],
  ])('starts from the address %j', async (query, keyState, note) => {
    vi.stubGlobal('location', { search: query });
    vi.resetModules();
    const fresh = await import('./backend');
    const info = fresh.mockInvoke('app_info');
    await vi.advanceTimersByTimeAsync(50);
    const got = (await info) as CommandReplies['app_info'];
    vi.unstubAllGlobals();
    expect(got.key.state).toBe(keyState === 'zh' ? 'ready' : keyState);
    if (keyState === 'missing') expect(got.key.note).toBe(note);
    if (keyState === 'zh') expect(got.prefs.currency).toBe(note);
    const snap = fresh.mockInvoke('roast_snapshot');
    await vi.advanceTimersByTimeAsync(50);
    expect(((await snap) as Snapshot).recovery).toEqual(
      query === '?recovery=saved' ? { kind: 'saved', roast_id: 'none', number: 7, elapsed: 312 } : null,
    );
  }, HANG_BOUND_MS);
});
