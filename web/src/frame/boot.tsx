// Builds the page: React's renderer, the component library and the frame
// with its first page. A script of its own, fetched beside the main script
// (preloaded by the document), so the start-up's reads go out before the
// browser has run any of it.
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { AppRoot } from './AppRoot';

export function renderPage(root: HTMLElement): void {
  createRoot(root).render(
    <StrictMode>
      <AppRoot />
    </StrictMode>,
  );
}
