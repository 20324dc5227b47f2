// The page's start-up reads, sent as soon as the main script runs: building
// the frame and the first page takes longer than the back end takes to
// answer them, so they no longer wait for it. The frame and the plan page
// take the replies over when they mount (earlyReads, the store).
import { backendApi, bridgeState, earlyReads } from '../api';
import { loadLiveParams } from '../live/params';
import { startAnalysisReads } from '../analysis/analysisStart';
import { startHistoryReads } from '../history/historyStart';
import { startPlanReads } from '../plan/planStart';
import { appStore, startLiveUpdates, type PageKey } from '../store';

export const GREEN_ALERTS_READ = 'frame:green-alerts';
export const ROASTED_ALERTS_READ = 'frame:roasted-alerts';

const ignore = () => {};

// The pages whose large read is sent as soon as the page is chosen, before
// the frame has drawn it and the page exists to ask.
const READS_AHEAD: Partial<Record<PageKey, () => void>> = {
  history: startHistoryReads,
  analysis: startAnalysisReads,
};

function readAheadOnEveryChoice(): void {
  appStore.subscribe((now, before) => {
    if (now.page !== before.page) READS_AHEAD[now.page]?.();
  });
}

/** Sends the start-up's reads; resolves once those that wait on an earlier reply have gone out too. */
export function beginStartUp(): Promise<void> {
  // A page without a usable bridge calls nothing (AppRoot says why).
  if (bridgeState.kind !== 'shell' && bridgeState.kind !== 'preview') return Promise.resolve();
  const { loadInfo, loadAccount, page, beanId } = appStore.getState();
  earlyReads.start(GREEN_ALERTS_READ, () => backendApi.stockOverview());
  earlyReads.start(ROASTED_ALERTS_READ, () => backendApi.roastedOverview());
  loadInfo().catch(ignore);
  // Its failure is the frame's to show: startLiveUpdates hands the same
  // promise to the frame's own call.
  startLiveUpdates().catch(ignore);
  void loadAccount();
  void loadLiveParams();
  READS_AHEAD[page]?.();
  readAheadOnEveryChoice();
  // Sent before the engine's state is known: a page loaded while a roast
  // runs is switched to the roast page once the first snapshot is in
  // (the store), and these few small reads then grow old untaken.
  return page === 'plan' ? startPlanReads(beanId) : Promise.resolve();
}
