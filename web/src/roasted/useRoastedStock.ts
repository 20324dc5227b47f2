// The roasted stock page's state: which beans show their detail, and which
// dialog is open with the actions the details call.
import { useState } from 'react';
import type { RoastedLot } from '../api/types';
import type { DetailActions } from '../stock/StockLedger';
import { useOpened } from '../stock/StockPage';
import type { RoastedActions } from './RoastedBeanDetail';
import type { TakeOutTarget } from './RoastedDialogs';

/** Which beans show their lots and ledger below their row. */
export function useExpanded() {
  const [expanded, setExpanded] = useState<ReadonlySet<string>>(new Set());
  const toggle = (id: string) => {
    const next = new Set(expanded);
    if (!next.delete(id)) next.add(id);
    setExpanded(next);
  };
  return { isOpen: (id: string) => expanded.has(id), toggle };
}

/** The open dialogs, and the actions the details call. */
export function useRoastedDialogs(detail: DetailActions) {
  const takeOut = useOpened<TakeOutTarget>();
  const count = useOpened<RoastedLot>();
  const defaults = useOpened<true>();
  const actions: RoastedActions = {
    ...detail,
    takeOut: (lot, all) => takeOut.open({ beanId: lot.bean_id, lot, all }),
    count: count.open,
  };
  return { actions, takeOut, count, defaults };
}
