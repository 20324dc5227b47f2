// The page's start-up reads, sent as soon as the main script runs: building
// the frame and the first page takes longer than the back end takes to
// answer them, so they no longer wait for it. The frame and the plan page
// take the replies over when they mount (earlyReads, the store).
import { backendApi, bridgeState, earlyReads } from '../api';
import { loadLiveParams } from '../live/params';
import { startPlanReads } from '../plan/planStart';
import { appStore, startLiveUpdates } from '../store';

export const GREEN_ALERTS_READ = 'frame:green-alerts';
export const ROASTED_ALERTS_READ = 'frame:roasted-alerts';

const ignore = () => {};

export function beginStartUp(): void {
  // A page without a usable bridge calls nothing (AppRoot says why).
  if (bridgeState.kind !== 'shell' && bridgeState.kind !== 'preview') return;
  const { loadInfo, loadAccount, page, beanId } = appStore.getState();
  earlyReads.start(GREEN_ALERTS_READ, () => backendApi.stockOverview());
  earlyReads.start(ROASTED_ALERTS_READ, () => backendApi.roastedOverview());
  loadInfo().catch(ignore);
  // Its failure is the frame's to show: startLiveUpdates hands the same
  // promise to the frame's own call.
  startLiveUpdates().catch(ignore);
  void loadAccount();
  void loadLiveParams();
  if (page === 'plan') startPlanReads(beanId);
}
