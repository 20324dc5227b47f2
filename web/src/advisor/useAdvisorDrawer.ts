import { useCallback, useMemo, useState } from 'react';
import type { AdvisorTab } from './model';

/** What a page holds to open the advisor drawer on a tab; spread `props` into `AdvisorDrawer`. */
export function useAdvisorDrawer() {
  const [shown, setShown] = useState<{ open: boolean; tab: AdvisorTab }>({ open: false, tab: 'purchase' });
  const open = useCallback((tab: AdvisorTab) => setShown({ open: true, tab }), []);
  const onClose = useCallback(() => setShown((s) => ({ ...s, open: false })), []);
  const props = useMemo(() => ({ ...shown, onClose }), [shown, onClose]);
  return { open, props };
}
