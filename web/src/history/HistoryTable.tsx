// The roasts twenty to a page, so ten thousand of them cost as much to show
// as twenty. The rows use plain elements (tags as styled spans, tooltips as
// titles): the component library's tags, tooltips and buttons cost more to
// mount than the rest of a row, and every turn of the page mounts a page of
// rows.
import { memo, useState, type ReactNode } from 'react';
import { PushpinFilled, PushpinOutlined } from '@ant-design/icons';
import { Empty, Spin } from 'antd';
import type { RoastRow } from '../api/types';
import { consistencyScore } from '../figures';
import { flavorStyleLabels, formatClock, formatDateTime, formatTempShort } from '../format';
import { translate, translateMessage, uiLanguage } from '../i18n';
import { appStore, useAppStore } from '../store';
import { Pager } from '../shared/Pager';
import { clampPage, pageCount } from '../shared/pages';
import { shownBeanName } from './compare';
import { MAX_COMPARED } from './filters';

export const PAGE_SIZE = 20;

// The bean column takes what the others leave, but never less than this:
// below it the table scrolls sideways instead. The figures' cells are sized
// to their figures and let a date, a drop, a name or a tag run to a second
// line, and their titles to two lines, so at a laptop's 1366 px every column
// shows in both languages without scrolling sideways.
const BEAN_MIN_WIDTH = 170;

// `en` widens a column whose English title holds a longer word than the
// Chinese one ("Development", "Consistency", "Calibration").
const COLUMNS: { title: string; width?: number; en?: number }[] = [
  { title: '', width: 32 },
  { title: '炉次', width: 64, en: 84 },
  { title: '时间', width: 92 },
  { title: '豆子' },
  { title: '方案', width: 76 },
  { title: '一爆', width: 56 },
  { title: '发展', width: 56, en: 102 },
  { title: 'DTR', width: 56 },
  { title: '出豆', width: 76 },
  { title: '一致性', width: 60, en: 102 },
  { title: '失重', width: 56, en: 64 },
  { title: '杯测', width: 56, en: 66 },
  { title: '校准', width: 68, en: 84 },
  { title: '', width: 40 },
];

const columnWidth = (c: (typeof COLUMNS)[number]): number | undefined => (uiLanguage === 'en' ? (c.en ?? c.width) : c.width);
const TABLE_MIN_WIDTH = COLUMNS.reduce((sum, c) => sum + (columnWidth(c) ?? BEAN_MIN_WIDTH), 0);

const Muted = ({ children = '--' }: { children?: ReactNode }) => <span className="muted">{children}</span>;

export function clockOrDash(seconds: number | null | undefined): string {
  return seconds != null ? formatClock(seconds) : '--';
}

function percentOrNull(value: number | null | undefined): string | null {
  return value != null ? `${value.toFixed(1)}%` : null;
}

function importTip(row: RoastRow): string {
  const folder = row.folder ? translate('，原来在「{0}」', row.folder) : '';
  const unlinked = row.bean_name ? '' : translate('。还没有关联到豆子，点进去可以关联。');
  return translate('从 Artisan 导入{0}{1}', folder, unlinked);
}

function lines(head: string, items: readonly string[], tail?: string): string {
  return [head, ...items.map((item) => translateMessage(item)), tail ?? ''].filter(Boolean).join('\n');
}

function Tag({ tone, title, children }: { tone?: 'orange' | 'green'; title?: string; children: ReactNode }) {
  return (
    <span className={tone ? `history-tag ${tone}` : 'history-tag'} title={title}>
      {children}
    </span>
  );
}

function BeanCell({ row }: { row: RoastRow }) {
  const doubts = row.doubts ?? [];
  const adjusted = row.adjusted ?? [];
  const name = shownBeanName(row);
  return (
    <div className="history-bean-cell">
      {name ? (
        <span className="history-bean" title={name}>
          {name}
        </span>
      ) : (
        <Muted>{translate('未关联')}</Muted>
      )}
      {row.imported && <Tag title={importTip(row)}>{translate(row.bean_name ? '导入' : '导入 · 未关联')}</Tag>}
      {doubts.length > 0 ? (
        <Tag tone="orange" title={lines('', doubts, translate('分析页的统计默认不算这一锅。'))}>
          {translate('标记存疑')}
        </Tag>
      ) : (
        adjusted.length > 0 && <Tag title={lines(translate('导入时调整：'), adjusted)}>{translate('调整过')}</Tag>
      )}
    </div>
  );
}

function planCell(row: RoastRow): ReactNode {
  if (row.plan_version == null) return <Muted>{row.imported ? '--' : translate('自由')}</Muted>;
  const style = row.flavor ? ` · ${flavorStyleLabels[row.flavor.style]}` : '';
  return `v${row.plan_version}${style}`;
}

function consistencyCell(row: RoastRow): ReactNode {
  const figure = consistencyScore(row.summary);
  if (!figure) return <Muted />;
  const tone = figure.score >= 85 ? 'text-ok' : figure.score < 60 ? 'text-warn' : undefined;
  return <span className={tone}>{figure.score}</span>;
}

function cuppingCell(row: RoastRow): ReactNode {
  if (row.score != null) return <b>{row.score}</b>;
  return row.has_cupping ? translate('已填') : <Muted />;
}

function calibrationCell(row: RoastRow): ReactNode {
  if (row.calibration_state === 'adopted') return <Tag tone="green">{translate('已采纳')}</Tag>;
  if (row.calibration_state === 'proposed') return <Tag tone="orange">{translate('待确认')}</Tag>;
  return <Muted />;
}

function ReferenceButton({ row, isReference }: { row: RoastRow; isReference: boolean }) {
  return (
    <button
      type="button"
      className={isReference ? 'history-pin on' : 'history-pin'}
      title={translate(isReference ? '正在用作烘焙页的背景参考。点一下取消。' : '烘焙时把这一锅的曲线画在背景里做参考')}
      aria-pressed={isReference}
      aria-label={translate(isReference ? '取消用 #{0} 做背景参考' : '用 #{0} 做背景参考', row.number)}
      onClick={(event) => {
        event.stopPropagation();
        appStore.getState().setReference(isReference ? null : row.id);
      }}
    >
      {isReference ? <PushpinFilled /> : <PushpinOutlined />}
    </button>
  );
}

interface RowProps {
  row: RoastRow;
  picked: boolean;
  pickable: boolean;
  isReference: boolean;
  onPick(id: string, ticked: boolean): void;
}

const HistoryRow = memo(function HistoryRow({ row, picked, pickable, isReference, onPick }: RowProps) {
  const s = row.summary;
  const drop = s.drop ? `${formatClock(s.drop.t)} · ${formatTempShort(s.drop.bt)}` : '--';
  return (
    <tr className={picked ? 'row-picked' : undefined} onClick={() => appStore.getState().openReview(row.id)}>
      <td onClick={(event) => event.stopPropagation()}>
        <input
          type="checkbox"
          checked={picked}
          disabled={!picked && !pickable}
          aria-label={translate('选 #{0} 做对比', row.number)}
          onChange={(event) => onPick(row.id, event.target.checked)}
        />
      </td>
      <td>
        <b>#{row.number}</b>
        {s.interrupted && <Tag tone="orange">{translate('中断')}</Tag>}
      </td>
      <td>{formatDateTime(row.created_at)}</td>
      <td>
        <BeanCell row={row} />
      </td>
      <td>{planCell(row)}</td>
      <td>{clockOrDash(s.first_crack?.t)}</td>
      <td>{clockOrDash(s.dev_time)}</td>
      <td>{percentOrNull(s.dtr) ?? '--'}</td>
      <td>{drop}</td>
      <td>{consistencyCell(row)}</td>
      <td>{percentOrNull(row.weight_loss_pct) ?? <Muted />}</td>
      <td>{cuppingCell(row)}</td>
      <td>{calibrationCell(row)}</td>
      <td>
        <ReferenceButton row={row} isReference={isReference} />
      </td>
    </tr>
  );
});

export interface HistoryTableProps {
  rows: readonly RoastRow[] | null;
  shown: readonly RoastRow[];
  selected: readonly string[];
  onPick(id: string, ticked: boolean): void;
}

export function HistoryTable({ rows, shown, selected, onPick }: HistoryTableProps) {
  const referenceId = useAppStore((s) => s.referenceId);
  const [wanted, setPage] = useState(0);
  const page = clampPage(wanted, shown.length, PAGE_SIZE);
  const pickable = selected.length < MAX_COMPARED;

  if (rows === null) {
    return (
      <div className="card empty" aria-busy="true">
        <Spin />
      </div>
    );
  }
  return (
    <div className="card history-table-card">
      <div className="history-rows">
        <table className="history-table" style={{ minWidth: TABLE_MIN_WIDTH }}>
          <colgroup>
            {COLUMNS.map((c, i) => (
              <col key={i} style={columnWidth(c) ? { width: columnWidth(c) } : undefined} />
            ))}
          </colgroup>
          <thead>
            <tr>
              {COLUMNS.map((c, i) => (
                <th key={i} scope="col" title={c.title ? translate(c.title) : undefined}>
                  {c.title && translate(c.title)}
                </th>
              ))}
            </tr>
          </thead>
          <tbody>
            {shown.slice(page * PAGE_SIZE, (page + 1) * PAGE_SIZE).map((row) => (
              <HistoryRow
                key={row.id}
                row={row}
                picked={selected.includes(row.id)}
                pickable={pickable}
                isReference={row.id === referenceId}
                onPick={onPick}
              />
            ))}
          </tbody>
        </table>
        {shown.length === 0 && (
          <div className="empty">
            <Empty description={translate(rows.length > 0 ? '没有符合筛选条件的炉次' : '还没有炉次')} />
          </div>
        )}
      </div>
      <Pager pages={pageCount(shown.length, PAGE_SIZE)} page={page} onPage={setPage} />
    </div>
  );
}
