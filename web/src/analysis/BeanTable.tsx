// "By bean": one row per group, sortable, ten to a page. A plain table: the
// page needs sorting and paging, not the component library's grid.
import { useState, type ReactNode } from 'react';
import { Button, Tag } from 'antd';
import type { GroupStat } from '../api/types';
import { translate } from '../i18n';
import { Pager } from '../shared/Pager';
import { formatMetric, formatSpread } from './view';
import '../advisor/advisor.css';

const PAGE_ROWS = 10;

interface Column {
  title: string;
  width?: number;
  cell(g: GroupStat, open: (id: string) => void): ReactNode;
  sortKey?(g: GroupStat): number | string;
}

// A missing median sorts below every value.
const byMedian = (key: string) => (g: GroupStat) => g.medians[key] ?? -Infinity;

function median(key: string, withSpread = false): Column['cell'] {
  return (g) => (
    <>
      {formatMetric(key, g.medians[key])}
      {withSpread && g.spread[key] != null && <span className="muted"> {formatSpread(key, g.spread[key])}</span>}
    </>
  );
}

const COLUMNS: Column[] = [
  {
    title: '豆子',
    cell: (g) => (
      <span className="bean-cell">
        {g.name ? g.name : <span className="muted">{translate('未关联豆子')}</span>}
        {!g.linked && g.name && <Tag>{translate('导入的名字')}</Tag>}
      </span>
    ),
  },
  { title: '锅数', width: 72, cell: (g) => <b>{g.roasts}</b>, sortKey: (g) => g.roasts },
  { title: '最近一锅', width: 110, cell: (g) => g.last_day ?? '', sortKey: (g) => g.last_day ?? '' },
  { title: '总时长', width: 120, cell: median('total', true), sortKey: byMedian('total') },
  { title: '一爆', width: 70, cell: median('fc_t'), sortKey: byMedian('fc_t') },
  { title: '发展', width: 70, cell: median('dev'), sortKey: byMedian('dev') },
  { title: 'DTR', width: 76, cell: median('dtr'), sortKey: byMedian('dtr') },
  { title: '出豆温', width: 120, cell: median('drop_bt', true), sortKey: byMedian('drop_bt') },
  { title: '失重', width: 76, cell: median('weight_loss'), sortKey: byMedian('weight_loss') },
  {
    title: '杯测',
    width: 130,
    cell: (g, open) =>
      g.score_avg == null ? (
        <span className="muted">--</span>
      ) : (
        <>
          {translate('均 {0}', g.score_avg.toFixed(1))}
          {g.best && (
            <Button
              type="link"
              size="small"
              onClick={(e) => {
                e.stopPropagation();
                open(g.best!.id);
              }}
            >
              {translate('最高 #{0}', g.best.number)}
            </Button>
          )}
        </>
      ),
    sortKey: (g) => g.score_avg ?? -1,
  },
];

type Sort = { column: number; down: boolean } | null;

export function sortGroups(groups: readonly GroupStat[], sort: Sort): GroupStat[] {
  const key = sort && COLUMNS[sort.column].sortKey;
  if (!sort || !key) return [...groups];
  const sign = sort.down ? -1 : 1;
  return [...groups].sort((a, b) => {
    const [ka, kb] = [key(a), key(b)];
    return sign * (ka < kb ? -1 : ka > kb ? 1 : 0);
  });
}

interface BeanTableProps {
  groups: readonly GroupStat[];
  chosen: string | null | undefined;
  choose(key: string | null): void;
  open(id: string): void;
}

export function BeanTable({ groups, chosen, choose, open }: BeanTableProps) {
  const [sort, setSort] = useState<Sort>(null);
  const [wantedPage, setPage] = useState(0);
  const rows = sortGroups(groups, sort);
  const pages = Math.ceil(rows.length / PAGE_ROWS);
  const page = Math.min(wantedPage, Math.max(0, pages - 1));
  const shown = rows.slice(page * PAGE_ROWS, (page + 1) * PAGE_ROWS);
  const sortBy = (column: number) =>
    setSort((s) => (s?.column !== column ? { column, down: false } : s.down ? null : { column, down: true }));

  return (
    <>
      <table className="plain-table">
        <thead>
          <tr>
            {COLUMNS.map((c, i) => (
              <th
                key={c.title}
                style={{ width: c.width }}
                aria-sort={sort?.column === i ? (sort.down ? 'descending' : 'ascending') : undefined}
                onClick={c.sortKey ? () => sortBy(i) : undefined}
                className={c.sortKey ? 'sortable' : undefined}
              >
                {translate(c.title)}
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {shown.map((g) => (
            <tr
              key={g.key}
              className={g.key === chosen ? 'row-picked' : undefined}
              onClick={() => choose(g.key === chosen ? null : g.key)}
            >
              {COLUMNS.map((c) => (
                <td key={c.title}>{c.cell(g, open)}</td>
              ))}
            </tr>
          ))}
        </tbody>
      </table>
      <Pager pages={pages} page={page} onPage={setPage} />
    </>
  );
}
