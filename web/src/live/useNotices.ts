// Shows a notice on the roast page for a few seconds. The timers belong to
// the component that showed them: when it goes, its notices go with it, so
// none is left behind without a timer to end it.
import { useCallback, useEffect, useRef } from 'react';
import { appStore, type RoastNotice } from '../store';

export function useTimedNotice(): (notice: RoastNotice, seconds: number) => void {
  const timers = useRef(new Map<string, ReturnType<typeof setTimeout>>());
  useEffect(() => {
    const pending = timers.current;
    return () => {
      for (const [key, timer] of pending) {
        clearTimeout(timer);
        appStore.getState().dropNotice(key);
      }
      pending.clear();
    };
  }, []);
  return useCallback((notice, seconds) => {
    const pending = timers.current;
    const old = pending.get(notice.key);
    if (old !== undefined) clearTimeout(old);
    appStore.getState().showNotice(notice);
    pending.set(
      notice.key,
      setTimeout(() => {
        pending.delete(notice.key);
        appStore.getState().dropNotice(notice.key);
      }, seconds * 1000),
    );
  }, []);
}
