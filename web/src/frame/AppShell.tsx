// The window's layout and the page's start-up.
import { useEffect, useRef, useState } from 'react';
import { Alert, App } from 'antd';
import { backendApi, earlyReads, listenBackend } from '../api';
import { applyDisplayPrefs, translate, translateMessage } from '../i18n';
import { loadLiveParams } from '../live/params';
import { startLiveUpdates, useAppStore, appStore, withKeyStatus } from '../store';
import { CurrentPage, prefetchPages } from './Pages';
import { GREEN_ALERTS_READ, ROASTED_ALERTS_READ } from './startUp';
import { RecoveryBar } from './RecoveryBar';
import { type AlertCounts } from './navEntries';
import { Sider } from './Sider';

const ACCOUNT_EVERY_MS = 600_000;
const KEY_CHECK_EVERY_MS = 1_500;
const PREFETCH_AFTER_MS = 1_000;

const ignore = () => {};

// The stock alert counts, read again on every change of page (the first
// read is the start-up's); a failed read keeps the last count.
function useAlertCounts(): AlertCounts {
  const page = useAppStore((s) => s.page);
  const [alerts, setAlerts] = useState<AlertCounts>({ green: 0, roasted: 0 });
  useEffect(() => {
    earlyReads
      .take(GREEN_ALERTS_READ, () => backendApi.stockOverview())
      .then((o) => setAlerts((a) => ({ ...a, green: o.alerts })), ignore);
    earlyReads
      .take(ROASTED_ALERTS_READ, () => backendApi.roastedOverview())
      .then((o) => setAlerts((a) => ({ ...a, roasted: o.alerts })), ignore);
  }, [page]);
  return alerts;
}

// The start-up's reads went out before the frame was built (beginStartUp);
// the frame shows a failed start of the live updates and keeps the account
// fresh.
function useStartUp(): string | null {
  const [liveFailure, setLiveFailure] = useState<string | null>(null);
  useEffect(() => {
    startLiveUpdates().catch((e: Error) => setLiveFailure(e.message));
    const timer = setInterval(() => void appStore.getState().loadAccount(), ACCOUNT_EVERY_MS);
    // The other pages' scripts, once the first page has had its turn.
    const prefetch = setTimeout(() => void prefetchPages(), PREFETCH_AFTER_MS);
    return () => {
      clearInterval(timer);
      clearTimeout(prefetch);
    };
  }, []);

  // The account again on every later change of page.
  const page = useAppStore((s) => s.page);
  const firstPage = useRef(true);
  useEffect(() => {
    if (firstPage.current) {
      firstPage.current = false;
      return;
    }
    void appStore.getState().loadAccount();
  }, [page]);
  return liveFailure;
}

// A saved language or unit that differs from the page's reloads the page.
function useDisplayPrefs() {
  const language = useAppStore((s) => s.info?.prefs.language ?? null);
  const unit = useAppStore((s) => s.info?.prefs.temp_unit ?? null);
  useEffect(() => {
    // The reload comes back to the page and settings section it left.
    if (language !== null && unit !== null) applyDisplayPrefs({ language, temp_unit: unit }, () => appStore.getState().keepPlace());
  }, [language, unit]);
}

// While the AI key is being looked up, read the info again until it settles.
function useKeyCheck() {
  const info = useAppStore((s) => s.info);
  useEffect(() => {
    if (info?.key.state !== 'checking') return;
    // Only the key fields are taken over: a full reload would wipe what the
    // user is typing into the settings forms every poll.
    const poll = () =>
      backendApi.appInfo().then((fresh) => appStore.setState({ info: withKeyStatus(appStore.getState().info, fresh) }), ignore);
    const timer = setTimeout(poll, KEY_CHECK_EVERY_MS);
    return () => clearTimeout(timer);
  }, [info]);
}

// A new content pack may bring new live thresholds.
function useContentPack() {
  const content = useAppStore((s) => s.update?.content ?? null);
  const seen = useRef<number | null | undefined>(undefined);
  useEffect(() => {
    if (seen.current !== undefined && seen.current !== content) void loadLiveParams();
    seen.current = content;
  }, [content]);
}

// Saving a roast that the simulator dropped by itself can fail; the user
// must hear of it, since the roast is not in the history.
function useRoastErrors() {
  const { notification } = App.useApp();
  useEffect(() => {
    let stopped = false;
    let unlisten: (() => void) | undefined;
    listenBackend<unknown>('roast://error', (payload) => {
      const text = typeof payload === 'string' ? payload : JSON.stringify(payload);
      notification.error({ message: translateMessage(text), duration: 0 });
    }).then((stop) => (stopped ? stop() : (unlisten = stop)), ignore);
    return () => {
      stopped = true;
      unlisten?.();
    };
  }, [notification]);
}

export function AppShell() {
  const alerts = useAlertCounts();
  const liveFailure = useStartUp();
  useDisplayPrefs();
  useKeyCheck();
  useContentPack();
  useRoastErrors();
  return (
    <div className="app">
      <Sider alerts={alerts} />
      <main className="main">
        <RecoveryBar />
        {liveFailure && (
          <Alert
            className="live-failure"
            type="error"
            showIcon
            title={translate('读不到烘焙状态：{0}', liveFailure)}
          />
        )}
        <CurrentPage />
      </main>
    </div>
  );
}
