// The skeleton both stock pages share: the overview read again after each
// change and on each "stock-synced" event, the frame with its top bar, the
// empty card, the key figures and the row of search and view.
import { useCallback, useEffect, useState, type ReactNode } from 'react';
import { SearchOutlined } from '@ant-design/icons';
import { App, Empty, Segmented } from 'antd';
import Input from 'antd/es/input/Input';
import { errorText } from '../api';
import { useLatestSource } from '../api/useLatest';
import { translate, uiLanguage } from '../i18n';
import { TopbarSlot } from '../shared/TopbarSlot';
import type { DetailActions } from './StockLedger';
import { useStockSynced } from './stockPage';
import { gramsText } from './weights';
import './stockPages.css';

/**
 * The page's overview, read on entry, after each `reload` and on each
 * "stock-synced" event, with what the details are given: `reloads` counting
 * the re-reads for their own lists, `reload`, and `fail` showing an error.
 * `read` must keep its identity (a back-end call does).
 */
export function useStockOverview<T>(read: () => Promise<T>) {
  const { message } = App.useApp();
  const fail = useCallback((e: unknown) => void message.error(errorText(e)), [message]);
  const [reloads, setReloads] = useState(0);
  const reload = useCallback(() => setReloads((n) => n + 1), []);
  const [overview, setOverview] = useState<T | null>(null);
  const reads = useLatestSource();
  useEffect(() => {
    reads.run(read).then(
      (r) => !r.stale && setOverview(r.value),
      (e) => void message.error(errorText(e)),
    );
  }, [reloads, reads, read, message]);
  useStockSynced(reload);
  // A dialog that saved closes and the page reads its overview again.
  const afterSave = (close: () => void) => () => {
    close();
    reload();
  };
  const detail: DetailActions = { reloads, reload, fail };
  return { overview, detail, afterSave };
}

/** What a dialog or drawer shows while it is open; null when it is closed. */
export function useOpened<T>() {
  const [shown, setShown] = useState<T | null>(null);
  const open = useCallback((subject: T) => setShown(subject), []);
  const close = useCallback(() => setShown(null), []);
  return { shown, open, close };
}

interface StockPageFrameProps {
  className: string;
  /** The beans counted in the top bar with the total; none: nothing is said. */
  beanCount: number;
  totalG: number | undefined;
  /** The top bar's buttons. */
  tools: ReactNode;
  children: ReactNode;
}

export function StockPageFrame({ className, beanCount, totalG, tools, children }: StockPageFrameProps) {
  const [anchor, setAnchor] = useState<HTMLDivElement | null>(null);
  return (
    <div className={`${className} stock-page`} ref={setAnchor}>
      <TopbarSlot anchor={anchor} fallback="topbar">
        <span className="muted small">
          {beanCount > 0 ? translate('{0} 支豆子 · 合计 {1}', beanCount, gramsText(totalG)) : ''}
        </span>
        <div className="right stock-top">{tools}</div>
      </TopbarSlot>
      {children}
    </div>
  );
}

/** The card of a page with nothing in stock yet: what it is for and the way to start. */
export function StockEmpty({ text, hint, children }: { text: string; hint: string; children: ReactNode }) {
  return (
    <div className="card stock-empty">
      <Empty
        description={
          <>
            {text}
            <br />
            <span className="small muted">{hint}</span>
          </>
        }
      >
        {children}
      </Empty>
    </div>
  );
}

interface KpiProps {
  label: string;
  value: ReactNode;
  valueClass?: string;
  /** The line under the figure, with its tone (`warn`, `ok`, `muted`). */
  note?: ReactNode;
  noteClass?: string;
}

export function Kpi({ label, value, valueClass = '', note, noteClass = '' }: KpiProps) {
  return (
    <div className="kpi">
      <div className="k">{label}</div>
      <div className={`v ${valueClass}`.trim()}>{value}</div>
      {note != null && <div className={`d ${noteClass}`.trim()}>{note}</div>}
    </div>
  );
}

/** The count of beans that need attention, with what that means or that all is well. */
export function AttentionKpi({ alerts, some, none }: { alerts: number; some: string; none: string }) {
  return (
    <Kpi
      label={translate('需要注意')}
      value={alerts}
      valueClass={alerts ? 'warn-text' : ''}
      note={alerts ? some : none}
      noteClass={alerts ? 'warn' : 'ok'}
    />
  );
}

export function StockKpis({ children }: { children: ReactNode }) {
  return <div className="kpis stock-kpis">{children}</div>;
}

interface StockToolsProps<V extends string> {
  /** The search field's width in Chinese and in English, whose placeholder is longer. */
  searchWidths: readonly [number, number];
  placeholder: string;
  query: string;
  onQuery(query: string): void;
  view: V;
  onView(view: NoInfer<V>): void;
  views: readonly { value: NoInfer<V>; label: string }[];
  /** Further tools after the view. */
  children?: ReactNode;
}

export function StockTools<V extends string>(props: StockToolsProps<V>) {
  const { searchWidths, placeholder, query, onQuery, view, onView, views, children } = props;
  return (
    <div className="stock-tools">
      <Input
        allowClear
        style={{ width: uiLanguage === 'en' ? searchWidths[1] : searchWidths[0] }}
        prefix={<SearchOutlined />}
        placeholder={placeholder}
        aria-label={translate('搜索豆子')}
        value={query}
        onChange={(e) => onQuery(e.target.value)}
      />
      <Segmented aria-label={translate('只看')} value={view} onChange={(v) => onView(v as V)} options={[...views]} />
      {children}
    </div>
  );
}

/** What an empty list says: nothing found for the search, else why the view is empty. */
export function emptyListText(query: string, emptyView: string): string {
  return query.trim() ? translate('没有找到「{0}」。', query) : emptyView;
}
