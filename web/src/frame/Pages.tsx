// The page of the current navigation entry. Only the current page exists;
// a page that is left is discarded with its local state.
//
// The first page (plan) comes with the main script. Every other page is its
// own script, fetched when it is first shown, so the page starts without
// evaluating code it may never need; once start-up is over they are fetched
// in the background, so that a click rarely waits for one.
import { Component, lazy, Suspense, useEffect, useState, type ComponentType, type LazyExoticComponent, type ReactNode } from 'react';
import { translate } from '../i18n';
import { useAppStore, type PageKey } from '../store';
import { navEntries, settingsEntry } from './navEntries';
import { PlanPage } from '../plan/PlanPage';

type LaterPage = Exclude<PageKey, 'plan'>;

// Each import() is a chunk of its own. The page modules themselves, not their
// folders' index: a chunk loaded by import() keeps every export of its module.
const LATER_PAGES: Record<LaterPage, () => Promise<ComponentType>> = {
  roast: () => import('../roast/RoastPage').then((m) => m.RoastPage),
  review: () => import('../review/ReviewPage').then((m) => m.ReviewPage),
  history: () => import('../history/HistoryPage').then((m) => m.HistoryPage),
  settings: () => import('../settings/SettingsPage').then((m) => m.SettingsPage),
  analysis: () => import('../analysis/AnalysisPage').then((m) => m.AnalysisPage),
  green: () => import('../green/GreenStockPage').then((m) => m.GreenStockPage),
  roasted: () => import('../roasted/RoastedStockPage').then((m) => m.RoastedStockPage),
};

// A page's script that could not be fetched (or run); other errors of a page
// are not this one's to catch.
class PageScriptFailure extends Error {}

// One fetch per page, shared by the background fetch and the page itself. A
// failed one is forgotten, so the next visit tries again.
const pageLoads = new Map<LaterPage, { load: Promise<ComponentType>; view: LazyExoticComponent<ComponentType> }>();

function pageLoad(key: LaterPage) {
  let held = pageLoads.get(key);
  if (!held) {
    const load = LATER_PAGES[key]().catch((reason: unknown) => {
      pageLoads.delete(key);
      throw new PageScriptFailure(reason instanceof Error ? reason.message : String(reason));
    });
    held = { load, view: lazy(() => load.then((component) => ({ default: component }))) };
    pageLoads.set(key, held);
  }
  return held;
}

/** Fetches every later page's script, one after the other. */
export async function prefetchPages(): Promise<void> {
  for (const key of Object.keys(LATER_PAGES) as LaterPage[]) {
    await pageLoad(key).load.catch(() => {});
  }
}

// A page that cannot be drawn says so in its place: its script could not be
// fetched, or what it was given to show made it fail (a reply of a shape it
// cannot read). The side bar and every other page stay usable, and the
// failure is forgotten when another page is chosen (the frame is keyed by
// the page).
class PageFailure extends Component<{ children: ReactNode }, { failure: unknown }> {
  state: { failure: unknown } = { failure: null };
  static getDerivedStateFromError(error: unknown) {
    return { failure: error ?? new Error(String(error)) };
  }
  render() {
    const failure: unknown = this.state.failure;
    if (failure === null) return this.props.children;
    const text =
      failure instanceof PageScriptFailure
        ? translate('这一页没有加载出来，换到别的页再回来试试：{0}', failure.message)
        : translate('这一页显示不了，换到别的页再回来试试。');
    return (
      <div className="card empty" role="alert" data-page-failure="">
        {text}
      </div>
    );
  }
}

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
  const Page = page === 'plan' ? PlanPage : pageLoad(page).view;
  return (
    <PageFrame key={page} page={page}>
      {painted && (
        <PageFailure>
          <Suspense fallback={null}>
            <Page />
          </Suspense>
        </PageFailure>
      )}
    </PageFrame>
  );
}
