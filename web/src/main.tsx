// Must stay the first import: see languageGuard.ts.
import './languageGuard';
import { providePreview } from './api';
import { translate } from './i18n';
import { beginStartUp } from './frame/startUp';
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

// The reads first, the page after: this script holds little beyond what the
// reads need, and the page's own script (frame/boot) is fetched meanwhile.
// Running that script is one long task (a fifth of a second in the window's
// engine on a first start), and a read that waits on an earlier reply (the
// plan's bean detail on the bean list) would wait behind it too: the page
// is built once those have gone out, or after CHAINED_READS_MS at the most.
const CHAINED_READS_MS = 40;
const chainedReadsSent = beginStartUp();

const root = document.getElementById('root')!;
Promise.race([chainedReadsSent, new Promise((resolve) => setTimeout(resolve, CHAINED_READS_MS))])
  .then(() => import('./frame/boot'))
  .then(
    ({ renderPage }) => renderPage(root),
    (reason: unknown) => {
      // Nothing of the page can run; say so in plain text.
      root.textContent = translate('页面没有加载出来，请重新打开 zuvod：{0}', reason instanceof Error ? reason.message : String(reason));
    },
  );
