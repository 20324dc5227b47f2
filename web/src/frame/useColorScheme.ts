import { useEffect, useState } from 'react';
import { DARK_QUERY, type ColorScheme } from './platform';

function query(): MediaQueryList | null {
  return typeof window !== 'undefined' && typeof window.matchMedia === 'function'
    ? window.matchMedia(DARK_QUERY)
    : null;
}

// The system's dark or light setting, following its changes while the page is open.
export function useColorScheme(): ColorScheme {
  const [dark, setDark] = useState(() => query()?.matches ?? false);
  useEffect(() => {
    const q = query();
    if (!q) return;
    const follow = (e: MediaQueryListEvent) => setDark(e.matches);
    setDark(q.matches);
    q.addEventListener('change', follow);
    return () => q.removeEventListener('change', follow);
  }, []);
  return dark ? 'dark' : 'light';
}
