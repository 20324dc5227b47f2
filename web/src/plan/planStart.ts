// The plan page's first reads, which the page's start-up sends before the
// page is built when the page opens on the plan: the bean list, the detail
// of the bean the page will show (the one chosen last time at once, else
// the first of the list once it is in) and then the drift of the plan
// version it shows first. The page takes them over when it mounts
// (usePlanData); a bean chosen anew is read then.
import { backendApi, earlyReads } from '../api';
import type { Bean } from '../api/types';
import { shownRecord } from './facts';

export const BEANS_READ = 'plan:beans';
export const detailRead = (beanId: string) => `plan:detail:${beanId}`;
export const driftRead = (planId: string) => `plan:drift:${planId}`;

/** The bean the page shows from `list`: the chosen one while it is listed, else the first. */
export function beanToShow(list: readonly Bean[], chosen: string | null): string | null {
  if (list.length === 0) return null;
  return chosen && list.some((b) => b.id === chosen) ? chosen : list[0].id;
}

// Each resolves once every read of its chain has gone out (never fails).
function startDetail(beanId: string): Promise<void> {
  return earlyReads.start(detailRead(beanId), () => backendApi.beanDetail(beanId)).then(
    (detail) => {
      // No plan version is chosen while the page starts.
      const shown = shownRecord(detail.plans, null);
      if (shown) earlyReads.start(driftRead(shown.id), () => backendApi.planDrift(shown.id));
    },
    () => {},
  );
}

/** Sends the plan page's first reads; resolves once the last of them, which wait on earlier replies, has gone out. */
export function startPlanReads(chosen: string | null): Promise<void> {
  const chosenDetail = chosen ? startDetail(chosen) : Promise.resolve();
  const listed = earlyReads.start(BEANS_READ, () => backendApi.listBeans()).then(
    (list) => {
      const shown = beanToShow(list, chosen);
      return shown && shown !== chosen ? startDetail(shown) : undefined;
    },
    () => {},
  );
  return Promise.all([chosenDetail, listed]).then(() => {});
}
