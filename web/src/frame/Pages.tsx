// The page of the current navigation entry. Only the current page exists;
// a page that is left is discarded with its local state.
import { useEffect, useState, type ReactNode } from 'react';
import { translate } from '../i18n';
import { useAppStore, type PageKey } from '../store';
import { navEntries, settingsEntry } from './navEntries';
import { RoastPage } from '../roast/RoastPage';
import { ReviewPage } from '../review';
import { PlanPage } from '../plan/PlanPage';
import { HistoryPage } from '../history';
import { SettingsPage } from '../settings';
import { AnalysisPage } from '../analysis/AnalysisPage';
import { GreenStockPage } from '../green';
import { RoastedStockPage } from '../roasted';

function titleOf(key: PageKey): string {
  const entry = key === 'settings' ? settingsEntry : navEntries.find((e) => e.key === key);
  return translate(entry?.text ?? key);
}

export function PageFrame({ page, children }: { page: PageKey; children?: ReactNode }) {
  return (
    <>
      <header className="topbar" data-drag-region="">
        <h1>{titleOf(page)}</h1>
      </header>
      <div className="content" data-page-content={page}>
        {children}
      </div>
    </>
  );
}

// A hidden window never runs animation frames; the page must still come.
const PAINT_WAIT_LIMIT_MS = 100;

// True once the browser has drawn what was committed first. The frame's first
// paint should not wait for the page's own controls: building those (and the
// component library's styles for them) is most of the first render.
function useAfterFirstPaint(): boolean {
  const [painted, setPainted] = useState(false);
  useEffect(() => {
    let timer = 0;
    const done = () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
      setPainted(true);
    };
    // A callback of the next frame runs before that frame is drawn; the task
    // after it runs once it is.
    const frame = requestAnimationFrame(() => {
      clearTimeout(timer);
      timer = window.setTimeout(done);
    });
    timer = window.setTimeout(done, PAINT_WAIT_LIMIT_MS);
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, []);
  return painted;
}

export function CurrentPage() {
  const page = useAppStore((s) => s.page);
  const painted = useAfterFirstPaint();
  return (
    <PageFrame key={page} page={page}>
      {painted && page === 'plan' && <PlanPage />}
      {painted && page === 'roast' && <RoastPage />}
      {painted && page === 'review' && <ReviewPage />}
      {painted && page === 'history' && <HistoryPage />}
      {painted && page === 'settings' && <SettingsPage />}
      {painted && page === 'analysis' && <AnalysisPage />}
      {painted && page === 'green' && <GreenStockPage />}
      {painted && page === 'roasted' && <RoastedStockPage />}
    </PageFrame>
  );
}
