// The page puts its context and its start button into the frame's top bar.
import { useLayoutEffect, useState, type ReactNode } from 'react';
import { createPortal } from 'react-dom';

function findTopbar(root: HTMLElement | null): HTMLElement | null {
  const main = root?.closest('.main');
  const bar = main ? Array.from(main.children).find((el) => el.classList.contains('topbar')) : undefined;
  return (bar as HTMLElement | undefined) ?? null;
}

export function TopbarSlot({ root, children }: { root: HTMLElement | null; children: ReactNode }) {
  const [bar, setBar] = useState<HTMLElement | null>(null);
  useLayoutEffect(() => setBar(findTopbar(root)), [root]);
  return bar ? createPortal(children, bar) : null;
}
