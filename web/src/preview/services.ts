// Settings, the account and sync, updates, note completion and the advisor,
// all simulated.
import type {
  AccountStatus,
  AdvisorBrief,
  AdvisorPrefs,
  AdvisorState,
  AiSettings,
  Answer,
  AppInfo,
  CompleteReq,
  DeviceSignIn,
  KeyStatus,
  MachineProfile,
  PortInfo,
  PortProbe,
  Prefs,
  PurchaseAdvice,
  SyncStatus,
  TaskUsage,
  TestAiReply,
  UpdateStatus,
  Week,
} from '../api/types';
import { PREVIEW_MARK, requireKey, simulateAi } from './aiSim';
import { live } from './liveRoast';
import { DEMO_PASSWORD, PROD_URL, SAMPLE_CODE, STAGING_URL, db } from './state';
import { roastedOverview, stockOverview } from './stock';
import { clamp, dayAgo, dayText, emit, fail, round1, sleep } from './util';

export function appInfo(): AppInfo {
  return structuredClone({
    version: '0.1.0-preview',
    data_dir: '（浏览器预览，数据不保存）',
    has_api_key: db.key.state !== 'missing',
    key: db.key,
    ai: db.ai,
    machine: db.machine,
    machine_offsets: db.machineOffsets,
    prefs: db.prefs,
    staging_url: STAGING_URL,
    prod_url: PROD_URL,
  });
}

export function savePrefs(p: Partial<Prefs>): Prefs {
  const currency = String(p.currency ?? '').trim().slice(0, 4);
  db.prefs = {
    sound: p.sound === true,
    sound_volume: clamp(typeof p.sound_volume === 'number' ? p.sound_volume : 0.6, 0, 1),
    language: p.language === 'en' ? 'en' : 'zh',
    temp_unit: p.temp_unit === 'F' ? 'F' : 'C',
    currency: currency || '¥',
    ai_autocomplete: p.ai_autocomplete === true,
    local_complete: p.local_complete !== false,
  };
  return { ...db.prefs };
}

export function saveAiSettings(settings: AiSettings): void {
  db.ai = { ...settings };
}

export function setApiKey(key: string): void {
  if (!key.trim()) fail('API key 不能为空');
  db.manualKey = key.trim();
  db.key = { state: 'ready', source: 'keychain', note: null };
}

export function clearApiKey(): void {
  db.manualKey = null;
  db.key = { state: 'ready', source: 'gcloud', note: null };
}

export async function refreshApiKey(): Promise<KeyStatus> {
  db.key = { state: 'checking', source: null, note: null };
  await sleep(900);
  db.key = { state: 'ready', source: db.manualKey ? 'keychain' : 'gcloud', note: null };
  return { ...db.key };
}

export async function testAi(): Promise<TestAiReply> {
  requireKey();
  await sleep(600);
  return { ok: true, ms: 612, reply: '在线（预览模式）', model: db.ai.model };
}

export function saveMachine(machine: MachineProfile): void {
  db.machine = structuredClone(machine);
  if (machine.device !== 'sim') {
    live.autoFollow = false;
    live.autoMark = false;
    live.speed = 1;
  }
}

export const SAMPLE_PORTS: PortInfo[] = [
  { name: '/dev/ttyUSB0', label: 'FTDI FT232R USB UART' },
  { name: '/dev/ttyACM0', label: '' },
  { name: '/dev/rfcomm0', label: '蓝牙' },
];

export async function findRoaster(): Promise<PortProbe[]> {
  await sleep(1200);
  return [
    { port: '/dev/ttyUSB0', ok: true, bt: 24.6, et: 26.1, message: '' },
    { port: '/dev/ttyACM0', ok: false, bt: null, et: null, message: '6 秒内没有回复' },
  ];
}

// ---- account and sync ----

function accountStatus(): AccountStatus {
  const a = db.account;
  if (!a.signedIn) return { signed_in: false };
  return {
    signed_in: true,
    name: a.email || '预览用户',
    plan: 'free',
    region: 'cn',
    usage: { credit_left: a.creditLeft, used_this_month: a.creditUsed, by_feature: [['plan', a.creditUsed]] },
    has_password: a.hasPassword,
  };
}
export const getAccountStatus = accountStatus;

function signIn(email: string): AccountStatus {
  Object.assign(db.account, { signedIn: true, email, creditLeft: 200, creditUsed: 0, pendingEmail: null, devicePolls: 0 });
  return accountStatus();
}

export function startDeviceSignIn(): DeviceSignIn {
  db.account.devicePolls = 0;
  return { user_code: 'PRVW-2468', url: 'https://account.example.test/device', interval_s: 2, expires_s: 600 };
}

export function pollDeviceSignIn(): AccountStatus {
  db.account.devicePolls += 1;
  return db.account.devicePolls >= 2 ? signIn('preview@example.test') : accountStatus();
}

const EMAIL_RE = /^[^@\s]+@[^@\s]+\.[^@\s]+$/;
export function emailStart(email: string): void {
  if (!EMAIL_RE.test(email.trim())) fail('邮箱格式不对');
  db.account.pendingEmail = email.trim();
}

export function emailConfirm(email: string, code: string): AccountStatus {
  if (!EMAIL_RE.test(email.trim())) fail('邮箱格式不对');
  if (db.account.pendingEmail !== email.trim()) fail('验证码过期了，请重新发送');
  if (code.trim() !== SAMPLE_CODE) fail('验证码不对');
  return signIn(email.trim());
}

export function passwordSignIn(email: string, password: string): AccountStatus {
  if (!EMAIL_RE.test(email.trim())) fail('邮箱格式不对');
  if (password !== db.account.password) fail('邮箱或密码不对');
  const status = signIn(email.trim());
  db.account.hasPassword = true;
  return { ...status, has_password: true };
}

export function passwordReset(email: string, code: string, password: string): AccountStatus {
  if (password.length < 8) fail('密码至少要 8 位');
  const status = emailConfirm(email, code);
  db.account.password = password;
  db.account.hasPassword = true;
  return { ...status, has_password: true };
}

export function passwordChange(current: string, password: string): void {
  if (!db.account.signedIn) fail('还没有登录');
  if (db.account.hasPassword && current !== db.account.password) fail('邮箱或密码不对');
  if (password.length < 8) fail('密码至少要 8 位');
  db.account.password = password;
  db.account.hasPassword = true;
}

export function signOut(): void {
  Object.assign(db.account, { signedIn: false, email: '', syncEnabled: false, password: DEMO_PASSWORD, hasPassword: false });
}

export function syncStatus(): SyncStatus {
  return {
    signed_in: db.account.signedIn,
    enabled: db.account.signedIn && db.account.syncEnabled,
    running: false,
    last_at: db.account.signedIn && db.account.syncEnabled ? new Date().toISOString() : null,
    beans: db.beans.length,
    roasts: db.roasts.length,
    stock: db.account.syncEnabled,
    waiting: 0,
    error: null,
  };
}

export function setSync(on: boolean): SyncStatus {
  if (on && !db.account.signedIn) fail('先登录账号，才能同步');
  db.account.syncEnabled = on;
  if (on) db.account.cloudDeleted = false;
  return syncStatus();
}

export function deleteCloud(): SyncStatus {
  if (!db.account.signedIn) fail('先登录账号，才能同步');
  db.account.syncEnabled = false;
  db.account.cloudDeleted = true;
  return syncStatus();
}

// ---- updates ----

let checking = false;
function setUpdate(status: UpdateStatus): UpdateStatus {
  db.update = { current: '0.1.0-preview', content: null, ...status };
  emit('app://update', db.update);
  return { ...db.update };
}

export async function updateCheck(): Promise<UpdateStatus> {
  if (checking) return { ...db.update };
  checking = true;
  try {
    setUpdate({ state: 'checking' });
    for (const done of [0, 4_000_000, 9_000_000]) {
      await sleep(300);
      setUpdate({ state: 'downloading', version: '0.2.0', done, total: 12_000_000 });
    }
    await sleep(300);
    return setUpdate({ state: 'ready', version: '0.2.0', notes: '风门按 Pa 记录，方案带滚筒转速' });
  } finally {
    checking = false;
  }
}

export function updateInstall(): void {
  if (live.phase === 'roasting') fail('正在烘焙，出豆以后再重启更新');
  if (db.update.state !== 'ready') fail('还没有下载好的新版本');
  setUpdate({ state: 'latest', version: db.update.version, current: db.update.version });
}

// ---- note completion ----

export async function aiComplete(req: CompleteReq): Promise<{ text: string }> {
  if (!db.prefs.ai_autocomplete) fail('AI 自动补全没有打开，到「设置 → AI」里打开');
  requireKey();
  if ([...(req.text ?? '')].length < 4) return { text: '' };
  db.completions += 1;
  await sleep(900);
  const english = db.prefs.language === 'en';
  const ended = /[。！？.!?]\s*$/.test(req.text);
  const cupping = req.field === 'cupping_note';
  if (english)
    return { text: cupping ? (ended ? ' Sweet finish, clean cup.' : ', with a sweet, clean finish.') : ended ? ' Next time drop a little earlier.' : ', next time drop a little earlier.' };
  return { text: cupping ? (ended ? '回甘明显，干净度好。' : '，回甘明显，干净度好。') : ended ? '下一锅可以早 10 秒出豆。' : '，下一锅可以早 10 秒出豆。' };
}

export function aiUsage(): TaskUsage[] {
  return [
    { task: 'complete', calls: db.completions, input_tokens: db.completions * 420, output_tokens: db.completions * 24, avg_ms: db.completions ? 900 : null, avg_first_ms: db.completions ? 310 : null },
  ];
}

// ---- advisor ----

const daysAhead = (n: number) => dayAgo(-n);

export function advisorState(): AdvisorState {
  return structuredClone({ ...db.advisor, signed_in: db.account.signedIn });
}

export function advisorSetPrefs(leadDays: number | null, autoBrief: boolean | null): AdvisorPrefs {
  const p = db.advisor.prefs;
  if (leadDays !== null) p.lead_days = clamp(Math.round(leadDays), 1, 365);
  if (autoBrief !== null) p.auto_brief = autoBrief;
  return { ...p };
}

export async function advisorPurchase(requestId: string): Promise<PurchaseAdvice> {
  await simulateAi(requestId, 6, 160, true);
  const lead = db.advisor.prefs.lead_days;
  const items = stockOverview()
    .beans.filter((b) => !b.archived)
    .map((b) => {
      const weekly = b.used_30d_g / 30 * 7;
      const buy = b.weeks_left !== null && b.weeks_left < 8;
      return {
        bean_id: b.bean_id,
        name: b.name,
        action: buy ? ('buy' as const) : ('wait' as const),
        kg: buy ? round1((weekly * 6) / 1000) : null,
        by: buy ? dayText(new Date(Date.now() + Math.max(0, (b.weeks_left ?? 0) * 7 - lead - 3) * 86_400_000)) : null,
        reason: buy ? `还能用 ${b.weeks_left} 周，按六周的用量补货` : '库存还够用',
      };
    });
  db.advisor.purchase = {
    summary: `${PREVIEW_MARK}按最近 30 天的用量，${items.filter((i) => i.action === 'buy').length} 个豆子该补货了。`,
    items,
    notes: [PREVIEW_MARK],
    lead_days: lead,
    created_at: new Date().toISOString(),
    model: db.ai.model,
    ms: 2100,
  };
  return structuredClone(db.advisor.purchase);
}

export async function advisorWeek(requestId: string): Promise<Week> {
  await simulateAi(requestId, 6, 160, true);
  const batch = db.machine.default_batch_g;
  const roasts = roastedOverview()
    .beans.filter((b) => b.need)
    .map((b, i) => ({
      bean_id: b.bean_id,
      name: b.name,
      day: daysAhead(i + 1),
      batches: b.need!.batches ?? 1,
      batch_g: batch,
      green_g: (b.need!.batches ?? 1) * batch,
      roasted_g: round1((b.need!.batches ?? 1) * batch * 0.85),
      ready_on: daysAhead(i + 1 + b.rest_days),
      reason: `熟豆比最低库存少 ${b.need!.short_g} g`,
    }));
  db.advisor.week = {
    summary: `${PREVIEW_MARK}这周烘 ${roasts.length} 种豆子补足熟豆库存。`,
    roasts,
    skip: [],
    warnings: [],
    created_at: new Date().toISOString(),
    model: db.ai.model,
    ms: 2300,
  };
  return structuredClone(db.advisor.week);
}

export async function advisorBrief(requestId: string): Promise<AdvisorBrief> {
  await simulateAi(requestId, 6, 160, true);
  const figures = { roasts: 6, green_used_g: 3600, roasted_g: 3050, out_g: { sold: 1800, self: 600 }, received_g: 10000, spent: 1670 };
  const brief: AdvisorBrief = {
    headline: `${PREVIEW_MARK}这周烘了 6 锅，熟豆出库稳定`,
    highlights: ['耶加雪菲的新批次到货'],
    attention: ['薇拉 粉红波旁的熟豆低于最低库存'],
    todo: ['周三前烘两锅薇拉'],
    figures: {
      from: dayAgo(7),
      to: dayAgo(0),
      currency: db.prefs.currency,
      this: figures,
      last: { ...figures, roasts: 5, spent: 0 },
      green_g: 12000,
      green_value: 1440,
      roasted_g: 2100,
      ready_g: 1500,
    },
    emailed_at: null,
    email_error: null,
    created_at: new Date().toISOString(),
    model: db.ai.model,
    ms: 2500,
  };
  db.advisor.brief = brief;
  return structuredClone(brief);
}

export async function advisorEmailBrief(): Promise<AdvisorBrief> {
  if (!db.account.signedIn) fail('先登录账号，才能发邮件');
  const brief = db.advisor.brief ?? fail('还没有周报，先生成一份');
  brief.emailed_at = new Date().toISOString();
  return structuredClone(brief);
}

export async function advisorAsk(requestId: string, question: string): Promise<Answer> {
  if (!question.trim()) fail('问题不能为空');
  await simulateAi(requestId, 6, 160, true);
  const since = Date.now() - 30 * 86_400_000;
  const rows = db.beans.map((b) => [b.info.name, db.roasts.filter((r) => r.bean_id === b.id && new Date(r.created_at).getTime() >= since).length]);
  const answer: Answer = {
    question: question.trim(),
    answer: `${PREVIEW_MARK}最近 30 天按豆子统计的炉数见下表。`,
    caveats: [],
    sql: 'SELECT b.name, count(r.id) FROM beans b LEFT JOIN roasts r ON r.bean_id = b.id GROUP BY b.id',
    note: '',
    table: { columns: ['豆子', '炉数'], rows, truncated: false },
    created_at: new Date().toISOString(),
    model: db.ai.model,
    ms: 1900,
  };
  db.advisor.asks = [answer, ...db.advisor.asks].slice(0, 10);
  return structuredClone(answer);
}
