// The roasted stock page's state: which beans show their detail, and which
// dialog is open with the actions the details call.
import { useState } from 'react';
import { App } from 'antd';
import { errorText } from '../api';
import type { RoastedLot } from '../api/types';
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
export function useRoastedDialogs(reloads: number, reload: () => void) {
  const { message } = App.useApp();
  const [takeOut, setTakeOut] = useState<TakeOutTarget | null>(null);
  const [counting, setCounting] = useState<RoastedLot | null>(null);
  const [defaultsOpen, setDefaultsOpen] = useState(false);
  const actions: RoastedActions = {
    reloads,
    reload,
    takeOut: (lot, all) => setTakeOut({ beanId: lot.bean_id, lot, all }),
    count: setCounting,
    fail: (e) => void message.error(errorText(e)),
  };
  return {
    actions,
    takeOut,
    /** Taking out with nothing chosen: the dialog asks for the bean. */
    openTakeOut: () => setTakeOut({ beanId: null, lot: null, all: false }),
    closeTakeOut: () => setTakeOut(null),
    counting,
    closeCount: () => setCounting(null),
    defaultsOpen,
    openDefaults: () => setDefaultsOpen(true),
    closeDefaults: () => setDefaultsOpen(false),
  };
}
