// The page of the current navigation entry. Only the current page exists;
// a page that is left is discarded with its local state.
import type { ReactNode } from 'react';
import { translate } from '../i18n';
import { useAppStore, type PageKey } from '../store';
import { navEntries, settingsEntry } from './navEntries';
import { RoastPage } from '../roast/RoastPage';
import { ReviewPage } from '../review';
import { PlanPage } from '../plan/PlanPage';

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

export function CurrentPage() {
  const page = useAppStore((s) => s.page);
  return (
    <PageFrame key={page} page={page}>
      {page === 'plan' && <PlanPage />}
      {page === 'roast' && <RoastPage />}
      {page === 'review' && <ReviewPage />}
    </PageFrame>
  );
}
