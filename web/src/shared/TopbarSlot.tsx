// A page puts its context and tools into the frame's top bar, which the frame
// renders beside the page's content (PageFrame). `fallback` draws them in a
// bar of their own when the page is shown outside the frame.
import { useLayoutEffect, useState, type ReactNode } from 'react';
import { createPortal } from 'react-dom';

function findTopbar(anchor: HTMLElement): HTMLElement | null {
  const main = anchor.closest('.main');
  const bar = main ? Array.from(main.children).find((el) => el.classList.contains('topbar')) : undefined;
  return (bar as HTMLElement | undefined) ?? null;
}

interface TopbarSlotProps {
  /** An element inside the page's content. */
  anchor: HTMLElement | null;
  /** The class of the bar drawn when there is no frame; none: nothing is drawn. */
  fallback?: string;
  children: ReactNode;
}

export function TopbarSlot({ anchor, fallback, children }: TopbarSlotProps) {
  // undefined until the anchor has been looked at, null when no bar was found.
  const [bar, setBar] = useState<HTMLElement | null | undefined>(undefined);
  useLayoutEffect(() => {
    if (anchor) setBar(findTopbar(anchor));
  }, [anchor]);
  if (bar) return createPortal(children, bar);
  if (bar === null && fallback) return <div className={fallback}>{children}</div>;
  return null;
}
