// The advisor drawer's four tabs: purchase advice, the week's roasting, the
// weekly brief and free questions, each over the stored state it shows.
import type { ReactNode } from 'react';
import { DeleteOutlined, MailOutlined, ReloadOutlined } from '@ant-design/icons';
import { Button, InputNumber, Switch, Tag, Tooltip } from 'antd';
import TextArea from 'antd/es/input/TextArea';
import type { AdvisorState } from '../api/types';
import { AiProgress } from '../ai';
import { formatDateTime } from '../format';
import { translate, translateIn } from '../i18n';
import { AnswerItem, BriefView, PurchaseView, WeekView } from './AdvisorViews';
import { leadDaysEntry, type AdvisorTab } from './model';
import { Sparkle } from './Sparkle';
import type { Advisor, Job, RunTab } from './useAdvisor';

const STEPS: Record<AdvisorTab, [string, string, string]> = {
  purchase: ['整理库存和用量', 'AI 估算什么时候买、买多少', '对照库存检查建议'],
  week: ['整理熟豆、出库和养豆天数', 'AI 排这 7 天的烘焙', '检查日期、批量和生豆够不够'],
  brief: ['算这周和上周的数字', 'AI 写简报', '检查简报'],
  ask: ['把问题交给 AI', 'AI 写查询、读结果', '在你的记录上运行查询'],
};

const RUN_LABELS: Record<RunTab, string> = {
  purchase: '生成采购建议',
  week: '排本周烘焙',
  brief: '生成本周简报',
};

const EXAMPLES = ['最近 30 天每支豆烘了几锅，平均失重率多少？', '上个月卖出了多少熟豆，按豆子分？', '哪支豆的每公斤熟豆成本最高？'];

export interface TabProps {
  advisor: Advisor;
  s: AdvisorState;
  /** Given by the green stock page: takes the user to receiving that bean. */
  onReceive?(beanId: string | null): void;
  onClose(): void;
}

function Progress({ job }: { job: Job }) {
  const [sending, streaming, validating] = STEPS[job.tab].map((s) => translate(s));
  return <AiProgress requestId={job.id} steps={{ sending, streaming, validating }} />;
}

// Runs a job the first time, or again over its stored result.
function RunButton({ advisor, tab, stored }: { advisor: Advisor; tab: RunTab; stored: boolean }) {
  return stored ? (
    <Button icon={<ReloadOutlined />} disabled={advisor.busy} onClick={() => void advisor.runTab(tab)}>
      {translate('重新生成')}
    </Button>
  ) : (
    <Button type="primary" icon={<Sparkle />} disabled={advisor.busy} onClick={() => void advisor.runTab(tab)}>
      {translate(RUN_LABELS[tab])}
    </Button>
  );
}

// A job's progress while it runs, else its stored result or what is missing.
function TabBody({ advisor, stored, empty }: { advisor: Advisor; stored: ReactNode; empty: string }) {
  if (advisor.running) return <Progress job={advisor.running} />;
  return stored ?? <p className="muted">{translate(empty)}</p>;
}

export function PurchaseTab({ advisor, s, onReceive, onClose }: TabProps) {
  return (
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
            if (days !== null) void advisor.setPrefs(days, s.prefs.auto_brief);
          }}
        />
        {translateIn('count', '天', s.prefs.lead_days)}
        <span className="right">
          <RunButton advisor={advisor} tab="purchase" stored={!!s.purchase} />
        </span>
      </div>
      <TabBody
        advisor={advisor}
        stored={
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
          )
        }
        empty="还没有采购建议"
      />
    </>
  );
}

export function WeekTab({ advisor, s }: TabProps) {
  return (
    <>
      <p className="small">{translate('按熟豆出库速度、常备量和养豆天数，排出今天起 7 天每天烘什么、烘几锅，并检查生豆够不够。')}</p>
      <div className="advisor-tools">
        <span className="right">
          <RunButton advisor={advisor} tab="week" stored={!!s.week} />
        </span>
      </div>
      <TabBody
        advisor={advisor}
        stored={s.week && <WeekView week={s.week} makePlan={advisor.makePlan} />}
        empty="还没有本周烘焙计划"
      />
    </>
  );
}

export function BriefTab({ advisor, s }: TabProps) {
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
              onChange={(on) => void advisor.setPrefs(s.prefs.lead_days, on)}
            />
            {translate('每周自动生成并发到邮箱')}
          </label>
        </Tooltip>
        <span className="right advisor-tools">
          {s.brief && (
            <Tooltip title={s.signed_in ? undefined : signInHint}>
              <Button
                icon={<MailOutlined />}
                loading={advisor.sending}
                disabled={advisor.busy || !s.signed_in}
                onClick={() => void advisor.email()}
              >
                {translate('发到邮箱')}
              </Button>
            </Tooltip>
          )}
          <RunButton advisor={advisor} tab="brief" stored={!!s.brief} />
        </span>
      </div>
      {s.brief?.emailed_at ? (
        <p className="text-ok small">{translate('已于 {0} 发到账号的邮箱', formatDateTime(s.brief.emailed_at))}</p>
      ) : s.brief?.email_error ? (
        <p className="text-warn small">{translate('上次没发出去：{0}', s.brief.email_error)}</p>
      ) : null}
      <TabBody advisor={advisor} stored={s.brief && <BriefView brief={s.brief} />} empty="还没有简报" />
    </>
  );
}

export function AskTab({ advisor, s }: TabProps) {
  const { busy, question, setQuestion, ask, running } = advisor;
  return (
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
        <Button type="text" size="small" icon={<DeleteOutlined />} onClick={() => void advisor.clearAsks()}>
          {translate('清空问答记录')}
        </Button>
      )}
    </>
  );
}
