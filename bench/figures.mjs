// What the page benchmarks share: printing a list of times, and opening a
// page from the navigation with the time until it is drawn.

// One line: median, min and p90 of `times` (ms), the label padded to `pad`.
export function summary(label, times, { pad = 28, digits = 0 } = {}) {
  const sorted = [...times].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  console.log(
    `${label.padEnd(pad)} median ${at(0.5).toFixed(digits)} ms  min ${sorted[0].toFixed(digits)} ms  ` +
      `p90 ${at(0.9).toFixed(digits)} ms  (${sorted.length} rounds)`,
  );
}

// Clicks a navigation entry inside the page and resolves, once every
// [selector, count] of `ready` is met and the browser has drawn it, with
// the times from the click and from `window.__replyAt` (when the page began
// reading the reply; the click when nothing set it). Runs inside the page
// (any engine): it uses nothing from this module's scope.
export function clickToShown([key, ready, limit]) {
  return new Promise((resolve, reject) => {
    const isReady = () => ready.every(([selector, count]) => document.querySelectorAll(selector).length >= count);
    window.__replyAt = undefined;
    const timer = setTimeout(() => reject(new Error(`${key}: not shown`)), limit);
    const start = performance.now();
    document.querySelector(`nav button[data-page="${key}"]`).click();
    const check = () => {
      if (!isReady()) return setTimeout(check, 1);
      // Drawn: a frame, then the task after it.
      requestAnimationFrame(() =>
        setTimeout(() => {
          const shown = performance.now();
          clearTimeout(timer);
          resolve({ click: shown - start, reply: shown - (window.__replyAt ?? start) });
        }),
      );
    };
    check();
  });
}

// clickToShown in a playwright page.
export function openTimed(page, key, ready, limit) {
  return page.evaluate(clickToShown, [key, ready, limit]);
}

// When the last of the page's start-up calls was answered, on the page's
// own clock: the end of the last /ipc/ request before the page fell quiet
// for `quietMs`. Runs inside the page (any engine).
export function callsAnswered(quietMs) {
  return new Promise((resolve) => {
    const calls = () => performance.getEntriesByType('resource').filter((e) => e.name.includes('/ipc/'));
    let count = -1;
    let since = performance.now();
    const check = () => {
      const now = calls();
      if (now.length !== count) [count, since] = [now.length, performance.now()];
      if (performance.now() - since < quietMs) return setTimeout(check, 25);
      resolve(Math.max(...now.map((e) => e.responseEnd)));
    };
    check();
  });
}

// What "shown" means for the two large pages: the rows of the history, and
// every figure, chart and the table of the analysis.
export const historyShown = [['.history-table tbody tr', 1]];
export const analysisShown = [
  ['.analysis .kpis', 1],
  ['.analysis .stat-chart svg[role="img"]', 3],
  ['.analysis .plain-table tbody tr', 1],
];

// Notes in `window.__replyAt` when the page starts reading the body of a
// reply to one of `commands` (each page load of `context`).
export async function noteReplyReads(context, commands) {
  await context.addInitScript((commands) => {
    const pattern = new RegExp(`/ipc/(${commands.join('|')})$`);
    for (const read of ['json', 'text']) {
      const original = Response.prototype[read];
      Response.prototype[read] = function (...args) {
        if (pattern.test(this.url)) window.__replyAt = performance.now();
        return original.apply(this, args);
      };
    }
  }, commands);
}
