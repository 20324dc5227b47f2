// A small table of plain elements: sortable columns, an optional pager and
// rows that open a detail row. It stands in for the component library's
// table, which would cost the main bundle several times what the stock pages
// need of it.
import { Fragment, useState, type HTMLAttributes, type ReactNode } from 'react';
import { translate } from '../i18n';
import './plainTable.css';

export interface PlainColumn<T> {
  key: string;
  title: ReactNode;
  width?: number;
  right?: boolean;
  render(row: T): ReactNode;
  /** Given: the column sorts by it (ascending first, then descending, then off). */
  sort?(a: T, b: T): number;
}

export interface PlainTableProps<T> {
  columns: readonly PlainColumn<T>[];
  rows: readonly T[];
  rowKey(row: T): string;
  rowProps?(row: T): HTMLAttributes<HTMLTableRowElement>;
  /** The detail row under a row, or null for none. */
  detail?(row: T): ReactNode;
  /** Rows after the data rows, e.g. a summary. */
  footer?: ReactNode;
  pageSize?: number;
  loading?: boolean;
  fixed?: boolean;
  className?: string;
}

type SortState = { key: string; dir: 1 | -1 } | null;

export function sortedRows<T>(rows: readonly T[], columns: readonly PlainColumn<T>[], sort: SortState): readonly T[] {
  const column = sort && columns.find((c) => c.key === sort.key);
  if (!sort || !column?.sort) return rows;
  const by = column.sort;
  return [...rows].sort((a, b) => by(a, b) * sort.dir);
}

function nextSort(sort: SortState, key: string): SortState {
  if (sort?.key !== key) return { key, dir: 1 };
  return sort.dir === 1 ? { key, dir: -1 } : null;
}

export function PlainTable<T>(props: PlainTableProps<T>) {
  const { columns, rows, rowKey, rowProps, detail, footer, pageSize, loading, fixed, className } = props;
  const [sort, setSort] = useState<SortState>(null);
  const [page, setPage] = useState(0);
  const ordered = sortedRows(rows, columns, sort);
  const pages = pageSize ? Math.max(1, Math.ceil(ordered.length / pageSize)) : 1;
  const shownPage = Math.min(page, pages - 1);
  const shown = pageSize ? ordered.slice(shownPage * pageSize, (shownPage + 1) * pageSize) : ordered;

  const head = columns.map((column) => {
    const sorted = sort?.key === column.key ? sort.dir : 0;
    return (
      <th
        key={column.key}
        style={column.width ? { width: column.width } : undefined}
        className={column.right ? 'num-cell' : undefined}
        aria-sort={sorted === 1 ? 'ascending' : sorted === -1 ? 'descending' : undefined}
      >
        {column.sort ? (
          <button type="button" className="pt-sort" onClick={() => setSort(nextSort(sort, column.key))}>
            {column.title}
            <span className="pt-arrow">{sorted === 1 ? '▲' : sorted === -1 ? '▼' : '↕'}</span>
          </button>
        ) : (
          column.title
        )}
      </th>
    );
  });

  return (
    <div className={`plain-table ${className ?? ''}`}>
      <div className="pt-scroll">
        <table style={fixed ? { tableLayout: 'fixed' } : undefined}>
          <thead>
            <tr>{head}</tr>
          </thead>
          <tbody>
            {loading ? (
              <tr>
                <td colSpan={columns.length} className="pt-empty">
                  {translate('加载中…')}
                </td>
              </tr>
            ) : (
              shown.map((row) => {
                const more = detail?.(row);
                return (
                  <Fragment key={rowKey(row)}>
                    <tr {...rowProps?.(row)}>
                      {columns.map((column) => (
                        <td key={column.key} className={column.right ? 'num-cell' : undefined}>
                          {column.render(row)}
                        </td>
                      ))}
                    </tr>
                    {more != null && (
                      <tr className="pt-detail">
                        <td colSpan={columns.length}>{more}</td>
                      </tr>
                    )}
                  </Fragment>
                );
              })
            )}
            {!loading && footer}
          </tbody>
        </table>
      </div>
      {!loading && pages > 1 && (
        <nav className="pt-pager">
          {Array.from({ length: pages }, (_, i) => (
            <button
              type="button"
              key={i}
              aria-current={i === shownPage ? 'page' : undefined}
              onClick={() => setPage(i)}
            >
              {i + 1}
            </button>
          ))}
        </nav>
      )}
    </div>
  );
}
