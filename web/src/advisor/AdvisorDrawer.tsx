// The stock AI assistant: the last result of each advisor job, a way to run
// it again, and free questions. Its state outlives a closed drawer while the
// page that holds it stays, so a job's reply still lands when it comes.
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { CloseOutlined, DeleteOutlined, MailOutlined, ReloadOutlined } from '@ant-design/icons';
import { Alert, App, Button, InputNumber, Segmented, Switch, Tag, Tooltip } from 'antd';
import TextArea from 'antd/es/input/TextArea';
import { backendApi, errorText, newRequestId } from '../api';
import type { AdvisorState } from '../api/types';
import { AiProgress } from '../ai';
import { formatDateTime } from '../format';
import { translate, translateMessage } from '../i18n';
import { appStore, useAppStore } from '../store';
import { AnswerItem, BriefView, PurchaseView, WeekView } from './AdvisorViews';
import { leadDaysEntry, mergeReply, type AdvisorTab, type JobReply } from './model';
import { Sparkle } from './Sparkle';

const TABS: Array<[AdvisorTab, string]> = [
  ['purchase', '采购建议'],
  ['week', '本周烘焙'],
  ['brief', '每周简报'],
  ['ask', '问一问'],
];

const STEPS: Record<AdvisorTab, [string, string, string]> = {
  purchase: ['整理库存和用量', 'AI 估算什么时候买、买多少', '对照库存检查建议'],
  week: ['整理熟豆、出库和养豆天数', 'AI 排这 7 天的烘焙', '检查日期、批量和生豆够不够'],
  brief: ['算这周和上周的数字', 'AI 写简报', '检查简报'],
  ask: ['把问题交给 AI', 'AI 写查询、读结果', '在你的记录上运行查询'],
};

const RUN_LABELS: Record<Exclude<AdvisorTab, 'ask'>, string> = {
  purchase: '生成采购建议',
  week: '排本周烘焙',
  brief: '生成本周简报',
};

const EXAMPLES = ['最近 30 天每支豆烘了几锅，平均失重率多少？', '上个月卖出了多少熟豆，按豆子分？', '哪支豆的每公斤熟豆成本最高？'];

export interface AdvisorDrawerProps {
  open: boolean;
  tab: AdvisorTab;
  onClose(): void;
  /** Given by the green stock page: takes the user to receiving that bean. */
  onReceive?(beanId: string | null): void;
}

interface Job {
  tab: AdvisorTab;
  id: string;
}

function Progress({ job }: { job: Job }) {
  const [sending, streaming, validating] = STEPS[job.tab].map((s) => translate(s));
  return <AiProgress requestId={job.id} steps={{ sending, streaming, validating }} />;
}

export function AdvisorDrawer({ open, tab: openTab, onClose, onReceive }: AdvisorDrawerProps) {
  const { message, modal } = App.useApp();
  const [tab, setTab] = useState<AdvisorTab>(openTab);
  const [state, setState] = useState<AdvisorState | null>(null);
  const [job, setJob] = useState<Job | null>(null);
  const [question, setQuestion] = useState('');
  const [sending, setSending] = useState(false);
  const alive = useRef(true);
  useEffect(() => () => void (alive.current = false), []);

  const read = useCallback(async () => {
    try {
      const next = await backendApi.advisorState();
      if (alive.current) setState(next);
    } catch (error) {
      void message.error(errorText(error));
    }
  }, [message]);

  useEffect(() => {
    if (!open) return;
    setTab(openTab);
    void read();
    const closeOnEscape = (e: KeyboardEvent) => e.key === 'Escape' && onClose();
    document.addEventListener('keydown', closeOnEscape);
    return () => document.removeEventListener('keydown', closeOnEscape);
  }, [open, openTab, read, onClose]);

  // Without a gateway key, or an account to carry the request, every job
  // would fail after its first step: say so before, and show the way there.
  const noAi = useAppStore((s) => s.info != null && !s.info.has_api_key && s.account?.signed_in !== true);
  const keyNote = useAppStore((s) => s.info?.key.note ?? '');
  const keyText = translate('{0}到「设置」里可以重新获取，或者手动填一个。', keyNote ? translateMessage(keyNote) : '');
  const toSettings = () => {
    onClose();
    appStore.getState().openSettings('ai');
  };

  const run = async (jobTab: AdvisorTab, call: (id: string) => Promise<JobReply>) => {
    if (noAi) {
      modal.confirm({
        title: translate('还没有拿到 AI 网关的 key'),
        content: keyText,
        okText: translate('去设置'),
        cancelText: translate('取消'),
        onOk: toSettings,
      });
      return;
    }
    const id = newRequestId();
    setJob({ tab: jobTab, id });
    try {
      const reply = await call(id);
      if (!alive.current) return;
      setState((s) => (s ? mergeReply(s, reply) : s));
      if (reply.tab === 'ask') setQuestion('');
    } catch (error) {
      modal.error({ title: translate('AI 没有成功'), content: errorText(error) });
    } finally {
      if (alive.current) setJob(null);
    }
  };

  const runTab = (t: Exclude<AdvisorTab, 'ask'>) =>
    run(t, async (id) => {
      if (t === 'purchase') return { tab: t, value: await backendApi.advisorPurchase(id) };
      if (t === 'week') return { tab: t, value: await backendApi.advisorWeek(id) };
      return { tab: t, value: await backendApi.advisorBrief(id) };
    });

  const ask = (text: string) => {
    const q = text.trim();
    if (q) void run('ask', async (id) => ({ tab: 'ask', value: await backendApi.advisorAsk(id, q) }));
  };

  const setPrefs = async (leadDays: number, autoBrief: boolean) => {
    try {
      const prefs = await backendApi.advisorSetPrefs(leadDays, autoBrief);
      if (alive.current) setState((s) => (s ? { ...s, prefs } : s));
    } catch (error) {
      void message.error(errorText(error));
    }
  };

  const email = async () => {
    setSending(true);
    try {
      const brief = await backendApi.advisorEmailBrief();
      if (alive.current) setState((s) => (s ? { ...s, brief } : s));
      void message.success(translate('已发到账号的邮箱'));
    } catch (error) {
      void message.error(errorText(error));
      void read();
    } finally {
      if (alive.current) setSending(false);
    }
  };

  const clearAsks = async () => {
    try {
      await backendApi.advisorClearAsks();
    } catch {
      // Nothing to tell: the stored questions read back as they are.
    }
    void read();
  };

  const makePlan = (beanId: string | null) => {
    const store = appStore.getState();
    store.setBean(beanId);
    store.setPage('plan');
    onClose();
  };

  if (!open) return null;
  const busy = job !== null;
  const running = job?.tab === tab ? job : null;

  const runButton = (t: Exclude<AdvisorTab, 'ask'>, stored: boolean) =>
    stored ? (
      <Button icon={<ReloadOutlined />} disabled={busy} onClick={() => void runTab(t)}>
        {translate('重新生成')}
      </Button>
    ) : (
      <Button type="primary" icon={<Sparkle />} disabled={busy} onClick={() => void runTab(t)}>
        {translate(RUN_LABELS[t])}
      </Button>
    );

  const body = (stored: ReactNode, empty: string): ReactNode =>
    running ? <Progress job={running} /> : stored ?? <p className="muted">{translate(empty)}</p>;

  const purchaseTab = (s: AdvisorState) => (
    <>
      <p className="small">{translate('看每支豆最近 12 周的用量、剩余批次和放了多久，告诉你什么时候下单、买多少，哪些先别买。')}</p>
      <div className="advisor-tools">
        {translate('下单到到货大约')}
        <InputNumber
          style={{ width: 72 }}
          min={1}
          max={365}
          precision={0}
          aria-label={translate('下单到到货的天数')}
          value={s.prefs.lead_days}
          onChange={(v) => {
            const days = leadDaysEntry(v);
            if (days !== null) void setPrefs(days, s.prefs.auto_brief);
          }}
        />
        {translate('天')}
        <span className="right">{runButton('purchase', !!s.purchase)}</span>
      </div>
      {body(
        s.purchase && (
          <PurchaseView
            advice={s.purchase}
            receive={
              onReceive &&
              ((beanId) => {
                onClose();
                onReceive(beanId);
              })
            }
          />
        ),
        '还没有采购建议',
      )}
    </>
  );

  const weekTab = (s: AdvisorState) => (
    <>
      <p className="small">{translate('按熟豆出库速度、常备量和养豆天数，排出今天起 7 天每天烘什么、烘几锅，并检查生豆够不够。')}</p>
      <div className="advisor-tools">
        <span className="right">{runButton('week', !!s.week)}</span>
      </div>
      {body(s.week && <WeekView week={s.week} makePlan={makePlan} />, '还没有本周烘焙计划')}
    </>
  );

  const briefTab = (s: AdvisorState) => {
    const signInHint = translate('登录账号后才能发到邮箱');
    return (
      <>
        <p className="small">{translate('这周烘了多少、出了多少、进了多少货，和上周比；再列出要注意的事和这周该做的。')}</p>
        <div className="advisor-tools">
          <Tooltip title={s.signed_in ? translate('每周自动写一份，发到账号的邮箱，会用 AI 点数') : signInHint}>
            <label className="advisor-switch small">
              <Switch
                size="small"
                checked={s.prefs.auto_brief}
                disabled={!s.signed_in && !s.prefs.auto_brief}
                onChange={(on) => void setPrefs(s.prefs.lead_days, on)}
              />
              {translate('每周自动生成并发到邮箱')}
            </label>
          </Tooltip>
          <span className="right advisor-tools">
            {s.brief && (
              <Tooltip title={s.signed_in ? undefined : signInHint}>
                <Button icon={<MailOutlined />} loading={sending} disabled={busy || !s.signed_in} onClick={() => void email()}>
                  {translate('发到邮箱')}
                </Button>
              </Tooltip>
            )}
            {runButton('brief', !!s.brief)}
          </span>
        </div>
        {s.brief?.emailed_at ? (
          <p className="text-ok small">{translate('已于 {0} 发到账号的邮箱', formatDateTime(s.brief.emailed_at))}</p>
        ) : s.brief?.email_error ? (
          <p className="text-warn small">{translate('上次没发出去：{0}', s.brief.email_error)}</p>
        ) : null}
        {body(s.brief && <BriefView brief={s.brief} />, '还没有简报')}
      </>
    );
  };

  const askTab = (s: AdvisorState) => (
    <>
      <p className="small">
        {translate('用平常的话问库存、烘焙和成本。AI 会写一条只读的查询，在这台电脑上的记录里运行，再用结果回答；查询和数据都能展开看。')}
      </p>
      <div className="ask-box">
        <TextArea
          autoSize={{ minRows: 1, maxRows: 4 }}
          maxLength={500}
          placeholder={translate('比如：哪支豆最近失重率偏高？')}
          aria-label={translate('你的问题')}
          disabled={busy}
          value={question}
          onChange={(e) => setQuestion(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && !e.shiftKey && !e.nativeEvent.isComposing) {
              e.preventDefault();
              ask(question);
            }
          }}
        />
        <Button type="primary" disabled={busy || !question.trim()} onClick={() => ask(question)}>
          {translate('提问')}
        </Button>
      </div>
      {s.asks.length === 0 && !busy && (
        <div className="advisor-row" style={{ flexWrap: 'wrap' }}>
          {EXAMPLES.map((q) => (
            <Tag key={q} className="ask-example" onClick={() => ask(translate(q))}>
              {translate(q)}
            </Tag>
          ))}
        </div>
      )}
      {running && <Progress job={running} />}
      {s.asks.map((a, i) => (
        <AnswerItem key={`${a.created_at}${i}`} answer={a} />
      ))}
      {s.asks.length > 0 && (
        <Button type="text" size="small" icon={<DeleteOutlined />} onClick={() => void clearAsks()}>
          {translate('清空问答记录')}
        </Button>
      )}
    </>
  );

  const tabs = { purchase: purchaseTab, week: weekTab, brief: briefTab, ask: askTab };
  return (
    <div className="advisor-mask" onClick={onClose}>
      <aside
        className="advisor-drawer"
        role="dialog"
        aria-modal="true"
        aria-labelledby="advisor-title"
        onClick={(e) => e.stopPropagation()}
      >
        <header className="advisor-title">
          <span className="ai-chip">
            <Sparkle />
          </span>
          <h2 id="advisor-title">{translate('库存 AI 助手')}</h2>
          <Button className="right" type="text" icon={<CloseOutlined />} aria-label={translate('关闭')} onClick={onClose} />
        </header>
        <div className="advisor">
          {noAi && (
            <Alert
              type="warning"
              showIcon
              title={translate('还没有拿到 AI 网关的 key')}
              description={keyText}
              action={
                <Button size="small" onClick={toSettings}>
                  {translate('去设置')}
                </Button>
              }
            />
          )}
          <Segmented
            block
            value={tab}
            onChange={(t) => setTab(t as AdvisorTab)}
            options={TABS.map(([value, label]) => ({ value, label: translate(label) }))}
          />
          {state && tabs[tab](state)}
        </div>
      </aside>
    </div>
  );
}
