// The stored results of the advisor's jobs, as the drawer shows them. The
// AI's words and the query's cells are always text.
import { useState } from 'react';
import { Button, Tag } from 'antd';
import type { AdvisorBrief, Answer, PurchaseAdvice, Week } from '../api/types';
import { formatDateTime, modelName } from '../format';
import { markText, translate, uiLanguage } from '../i18n';
import { Pager } from '../shared/Pager';
import { gramsText, moneyText } from '../stock';
import { dayLabel, outGrams, roastDays } from './model';
import './advisor.css';

const ACTION_TAGS: Record<string, [string, string | undefined]> = {
  buy: [markText('要补货'), 'red'],
  use_first: [markText('先用老批次'), 'orange'],
  wait: [markText('暂时不用买'), undefined],
  stop: [markText('不再补'), undefined],
};

const WASTE_LABEL = markText('报废');
const ROWS_PER_PAGE = 10;

function Footer({ model, source, createdAt, ms }: { model: string; source: string; createdAt: string; ms: number }) {
  return (
    <p className="small muted">
      {translate(
        'AI（{0}）根据{1}写于 {2}，用时 {3} 秒。数字由程序计算，AI 只负责建议。',
        modelName(model),
        translate(source),
        formatDateTime(createdAt),
        Math.round(ms / 1000),
      )}
    </p>
  );
}

function Notes({ notes }: { notes: readonly string[] }) {
  return notes.map((n, i) => (
    <p key={i} className="text-warn">
      {translate('注意：')}
      {n}
    </p>
  ));
}

export function PurchaseView({ advice, receive }: { advice: PurchaseAdvice; receive?: (beanId: string | null) => void }) {
  return (
    <div className="ai-summary">
      <p className="headline">{advice.summary}</p>
      {advice.items.map((item, i) => {
        const [tag, colour] = ACTION_TAGS[item.action] ?? [item.action, undefined];
        return (
          <div key={i} className="advisor-item">
            <div className="advisor-row">
              <Tag color={colour}>{translate(tag)}</Tag>
              <b>{item.name}</b>
              {item.action === 'buy' && <span>{translate('{0} kg · {1} 前下单', item.kg ?? '--', item.by ?? '--')}</span>}
              {item.action === 'buy' && receive && (
                <Button type="link" size="small" onClick={() => receive(item.bean_id)}>
                  {translate('到货后记入库')}
                </Button>
              )}
            </div>
            <div className="muted">{item.reason}</div>
          </div>
        );
      })}
      <Notes notes={advice.notes} />
      <Footer model={advice.model} source="库存和最近 12 周的用量" createdAt={advice.created_at} ms={advice.ms} />
    </div>
  );
}

export function WeekView({ week, makePlan }: { week: Week; makePlan(beanId: string | null): void }) {
  return (
    <div className="ai-summary">
      <p className="headline">{week.summary}</p>
      {roastDays(week.roasts).map(([day, roasts]) => (
        <div key={day} className="advisor-day">
          <div className="section-label">{dayLabel(day, uiLanguage)}</div>
          {roasts.map((r, i) => (
            <div key={i} className="advisor-item">
              <div className="advisor-row">
                <b>{r.name}</b>
                <span>{translate('{0} 锅 × {1} g', r.batches, r.batch_g)}</span>
                <Button type="link" size="small" onClick={() => makePlan(r.bean_id)}>
                  {translate('去做方案')}
                </Button>
              </div>
              <div className="small muted">
                {r.roasted_g ? translate('约出 {0} 熟豆，', gramsText(r.roasted_g)) : ''}
                {translate('{0} 起养好可用', dayLabel(r.ready_on, uiLanguage))}
              </div>
              <div className="muted">{r.reason}</div>
            </div>
          ))}
        </div>
      ))}
      {week.skip.map((s, i) => (
        <div key={`skip${i}`} className="advisor-item advisor-row">
          <Tag color="orange">{translate('烘不了')}</Tag>
          <b>{s.name}</b>
          <span className="muted">{s.reason}</span>
        </div>
      ))}
      <Notes notes={week.warnings} />
      <Footer model={week.model} source="熟豆和生豆库存、出库速度和养豆天数" createdAt={week.created_at} ms={week.ms} />
    </div>
  );
}

function Tile({ label, value, below, warn }: { label: string; value: string; below?: string; warn?: string }) {
  return (
    <div className="kpi">
      <div className="k">{translate(label)}</div>
      <b>{value}</b>
      {below && <div className="d muted">{below}</div>}
      {warn && <div className="d warn">{warn}</div>}
    </div>
  );
}

const BRIEF_LISTS = [
  ['highlights', markText('本周')],
  ['attention', markText('要注意')],
  ['todo', markText('这周要做')],
] as const;

export function BriefView({ brief }: { brief: AdvisorBrief }) {
  const { from, to, currency, this: now, last } = brief.figures;
  const waste = now.out_g?.waste ?? 0;
  return (
    <div className="ai-summary">
      <div className="small muted">{translate('{0} 到 {1}', from, to)}</div>
      <p className="headline">{brief.headline}</p>
      <div className="kpis advisor-kpis">
        <Tile label="烘焙" value={translate('{0} 锅', now.roasts)} below={translate('上周 {0} 锅', last.roasts)} />
        <Tile label="用掉生豆" value={gramsText(now.green_used_g)} below={translate('上周 {0}', gramsText(last.green_used_g))} />
        <Tile
          label="出库熟豆"
          value={gramsText(outGrams(now.out_g))}
          below={translate('上周 {0}', gramsText(outGrams(last.out_g)))}
          warn={waste > 0 ? translate('其中{0} {1}', translate(WASTE_LABEL), gramsText(waste)) : undefined}
        />
        <Tile
          label="生豆进货"
          value={gramsText(now.received_g)}
          below={now.spent != null ? moneyText(currency, now.spent) : undefined}
        />
      </div>
      {BRIEF_LISTS.map(([key, label]) =>
        brief[key].length > 0 ? (
          <div key={key}>
            <div className="section-label">{translate(label)}</div>
            <ul className="findings">
              {brief[key].map((line, i) => (
                <li key={i}>{line}</li>
              ))}
            </ul>
          </div>
        ) : null,
      )}
      <Footer model={brief.model} source="这周和上周的出入库记录" createdAt={brief.created_at} ms={brief.ms} />
    </div>
  );
}

const cellText = (cell: unknown): string =>
  cell === null || cell === undefined ? '--' : typeof cell === 'object' ? JSON.stringify(cell) : String(cell);

function AnswerTable({ columns, rows }: { columns: string[]; rows: unknown[][] }) {
  const [page, setPage] = useState(0);
  const pages = Math.ceil(rows.length / ROWS_PER_PAGE);
  return (
    <div style={{ overflowX: 'auto' }}>
      <table className="plain-table small">
        <thead>
          <tr>
            {columns.map((c, i) => (
              <th key={i}>{c}</th>
            ))}
          </tr>
        </thead>
        <tbody>
          {rows.slice(page * ROWS_PER_PAGE, (page + 1) * ROWS_PER_PAGE).map((row, r) => (
            <tr key={r}>
              {columns.map((_, i) => (
                <td key={i}>{cellText(row[i])}</td>
              ))}
            </tr>
          ))}
        </tbody>
      </table>
      <Pager pages={pages} page={page} onPage={setPage} />
    </div>
  );
}

export function AnswerItem({ answer }: { answer: Answer }) {
  const table = answer.table;
  return (
    <div className="ask-item">
      <div className="ask-q">{answer.question}</div>
      <div className="ai-summary">
        <p>{answer.answer}</p>
        <Notes notes={answer.caveats} />
        {answer.sql && (
          <details>
            <summary>
              {translate('看数据（{0} 行{1}）', table?.rows.length ?? 0, table?.truncated ? translate('，只显示前面的') : '')}
            </summary>
            {answer.note && <p className="small muted">{answer.note}</p>}
            {table && table.rows.length > 0 && <AnswerTable columns={table.columns} rows={table.rows} />}
            <pre className="ask-sql">{answer.sql}</pre>
          </details>
        )}
        <p className="small muted">
          {translate('AI（{0}）查了你的记录后回答，写于 {1}。', modelName(answer.model), formatDateTime(answer.created_at))}
        </p>
      </div>
    </div>
  );
}
