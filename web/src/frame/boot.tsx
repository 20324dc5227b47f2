// Builds the page: React's renderer, the component library and the frame
// with its first page. A script of its own, fetched beside the main script
// (preloaded by the document), so the start-up's reads go out before the
// browser has run any of it.
import { startTransition, StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { AppRoot } from './AppRoot';

// The first render as a transition: built in slices, so that the replies of
// the start-up's reads are taken in between instead of after the whole page.
export function renderPage(root: HTMLElement): void {
  const made = createRoot(root);
  startTransition(() =>
    made.render(
      <StrictMode>
        <AppRoot />
      </StrictMode>,
    ),
  );
}
