// Must stay the first import: see languageGuard.ts.
import './languageGuard';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { providePreview } from './api';
import { AppRoot } from './frame/AppRoot';
// The library's component styles, built once with the library instead of at
// run time (the frame sets zeroRuntime); ours come after them and win ties.
import 'antd/dist/antd.css';
import './styles.css';

// Older web views lack Array.prototype.at.
if (!Array.prototype.at) {
  Object.defineProperty(Array.prototype, 'at', {
    configurable: true,
    writable: true,
    value: function at<T>(this: T[], index: number): T | undefined {
      const i = Math.trunc(index) || 0;
      return this[i < 0 ? this.length + i : i];
    },
  });
}

// Outside the shell the page runs on the in-browser back end, fetched only
// then; the api knows it only through what is handed in here.
providePreview(() => import('./preview/backend'));

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <AppRoot />
  </StrictMode>,
);
