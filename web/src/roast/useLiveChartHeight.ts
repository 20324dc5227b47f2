// Parts of the live page fitted to the window. The chart gives way so the
// readouts, the chart with its time axis and the coaching hint under it all
// show at once in a window 720 px high, the recovery bar above the page or
// not, and keeps its full height where there is room; the plan's steps card is held to what is left under its top. Where a
// box starts depends on what wraps above it (a legend in English takes two
// lines at 1366 px), so it is measured, again whenever the window changes size.
import { useLayoutEffect, useState, useSyncExternalStore, type RefObject } from 'react';
import { liveChartHeight, planCardHeight } from './view';

function subscribe(changed: () => void): () => void {
  window.addEventListener('resize', changed);
  return () => window.removeEventListener('resize', changed);
}

const windowSize = () => `${window.innerWidth}x${window.innerHeight}`;

/** The box's top as laid out in its page, as if unscrolled. */
function pageTop(box: HTMLElement): number {
  const scroller = box.closest('.content');
  return box.getBoundingClientRect().top + (scroller?.scrollTop ?? window.scrollY);
}

/** The box's top in its page, measured at each window size; null before it is laid out. */
function useBoxTop(box: RefObject<HTMLElement | null>): number | null {
  const size = useSyncExternalStore(subscribe, windowSize);
  const [top, setTop] = useState<number | null>(null);
  useLayoutEffect(() => {
    if (box.current) setTop(pageTop(box.current));
  }, [box, size]);
  return top;
}

export function useLiveChartHeight(box: RefObject<HTMLElement | null>): number {
  return liveChartHeight(window.innerHeight, useBoxTop(box));
}

/** The plan's steps card's greatest height, or null where the page scrolls to it instead. */
export function usePlanCardHeight(box: RefObject<HTMLElement | null>): number | null {
  return planCardHeight(window.innerHeight, useBoxTop(box));
}
