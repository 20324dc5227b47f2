// The green stock page's state: the overview and the bean list, how the list
// is shown, and which dialog or drawer is open.
import { useEffect, useState } from 'react';
import { backendApi } from '../api';
import type { Bean, Lot } from '../api/types';
import { useLatestSource } from '../api/useLatest';
import type { StockGrouping, StockView } from '../stock';
import type { DetailActions } from '../stock/StockLedger';
import { useOpened, useStockOverview } from '../stock/StockPage';
import { readStorage, useAppStore, writeStorage } from '../store';
import { readViewMode, VIEW_KEY, type ViewMode } from './greenView';
import type { LotFormTarget } from './LotForm';
import type { StockActions } from './StockBeanDetail';

/** The overview and, read again with it, the beans for the receiving form. */
export function useGreenData() {
  const stock = useStockOverview(backendApi.stockOverview);
  const [beans, setBeans] = useState<Bean[]>([]);
  const beanReads = useLatestSource();
  useEffect(() => {
    beanReads.run(backendApi.listBeans).then(
      (r) => !r.stale && setBeans(r.value),
      () => {},
    );
  }, [stock.detail.reloads, beanReads]);
  return { ...stock, beans };
}

/** How the list is shown; the table-or-cards choice is kept across visits. */
export function useGreenListView() {
  const [viewMode, setViewMode] = useState<ViewMode>(() => readViewMode(readStorage(VIEW_KEY)));
  const [query, setQuery] = useState('');
  const [filter, setFilter] = useState<StockView>('stock');
  const [grouping, setGrouping] = useState<StockGrouping>('none');
  const [showClosed, setShowClosed] = useState(false);
  const chooseView = (mode: ViewMode) => {
    setViewMode(mode);
    writeStorage(VIEW_KEY, mode);
  };
  return {
    viewMode,
    chooseView,
    query,
    setQuery,
    filter,
    setFilter,
    grouping,
    setGrouping,
    showClosed,
    setShowClosed,
  };
}

/** The open dialogs and drawer, and the actions the lists and details call. */
export function useGreenDialogs(detail: DetailActions) {
  const currency = useAppStore((s) => s.info?.prefs.currency) || '¥';
  const form = useOpened<LotFormTarget>();
  const count = useOpened<Lot>();
  const batch = useOpened<true>();
  const drawer = useOpened<string>();
  const actions: StockActions = {
    ...detail,
    currency,
    receive: (beanId) => form.open({ beanId }),
    edit: (lot) => form.open({ lot }),
    count: count.open,
  };
  return { actions, form, count, batch, drawer };
}
