// The one global store: what more than one page needs, and the live roast
// snapshot kept current from the back end's events.
import { createStore, type StoreApi } from 'zustand/vanilla';
import { latestSource } from '../api/latest';
import type { AccountStatus, AppInfo, CueKind, Snapshot, Tick, UpdateStatus } from '../api/types';
import { isBehind, linkAfter, mergeCues, mergeTick, needsFullRead } from './mergeTick';
import { withNotice, withoutNotice, type RoastNotice } from './notices';

export type { NoticeLevel, RoastNotice } from './notices';

export type PageKey = 'plan' | 'roast' | 'review' | 'history' | 'analysis' | 'green' | 'roasted' | 'settings';

export type SettingsTab = 'machine' | 'controls' | 'account' | 'ai' | 'prefs' | 'data' | 'about';

export const BEAN_KEY = 'beanId';
export const REFERENCE_KEY = 'referenceId';
// The page and settings section to come back to after a reload, read once.
export const RETURN_KEY = 'returnTo';

const PAGES: readonly PageKey[] = ['plan', 'roast', 'review', 'history', 'analysis', 'green', 'roasted', 'settings'];
const SETTINGS_TABS: readonly SettingsTab[] = ['machine', 'controls', 'account', 'ai', 'prefs', 'data', 'about'];

function placeFrom(text: string | null): { page: PageKey; settingsTab: SettingsTab } {
  const [page, tab] = (text ?? '').split('/');
  return {
    page: PAGES.find((p) => p === page) ?? 'plan',
    settingsTab: SETTINGS_TABS.find((t) => t === tab) ?? 'machine',
  };
}

export interface AppFields {
  info: AppInfo | null;
  page: PageKey;
  beanId: string | null;
  planId: string | null;
  reviewRoastId: string | null;
  referenceId: string | null;
  roast: Snapshot | null;
  cues: CueKind[];
  lastError: string | null;
  linkAge: number | null;
  lostSince: number | null;
  update: UpdateStatus | null;
  settingsTab: SettingsTab;
  account: AccountStatus | null;
  /** The roast page's notices; they end with the roast. */
  notices: RoastNotice[];
}

export interface AppActions {
  loadAccount(): Promise<void>;
  setAccount(account: AccountStatus): void;
  setPage(page: PageKey): void;
  /** Keeps the page and settings section for the next load of the page. */
  keepPlace(): void;
  openSettings(tab: SettingsTab): void;
  setBean(id: string | null): void;
  setPlan(id: string | null): void;
  openReview(roastId: string): void;
  setReference(id: string | null): void;
  loadInfo(): Promise<void>;
  refreshRoast(): Promise<void>;
  setRoast(snapshot: Snapshot): void;
  dismissCue(kind: CueKind): void;
  showNotice(notice: RoastNotice): void;
  dropNotice(key: string): void;
  clearNotices(): void;
  // The "roast://tick" handler.
  applyTick(tick: Tick): void;
}

export type AppState = AppFields & AppActions;

export type Unlisten = () => void;

// What the store needs of the world; tests hand in their own.
export interface StoreDeps {
  api: {
    appInfo(): Promise<AppInfo>;
    accountStatus(): Promise<AccountStatus>;
    roastSnapshot(): Promise<Snapshot>;
    updateStatus(): Promise<UpdateStatus>;
  };
  listen<T>(event: string, handler: (payload: T) => void): Promise<Unlisten>;
  readStorage(key: string): string | null;
  writeStorage(key: string, value: string | null): void;
  now(): number;
}

export interface AppStore {
  store: StoreApi<AppState>;
  // Keeps the snapshot live; runs once, later calls are answered with the
  // first call's outcome.
  startLiveUpdates(): Promise<void>;
}

// The phases in which a roast runs at the roaster: a page loaded then (a
// reload after the window's engine ended among them) must show it.
function isLive(phase: Snapshot['phase'] | undefined): boolean {
  return phase === 'preheat' || phase === 'roasting';
}

// Notices belong to a running roast: none outlives it.
function noticesIn(phase: Snapshot['phase'], notices: RoastNotice[]): RoastNotice[] {
  return phase === 'roasting' || notices.length === 0 ? notices : [];
}

export function createAppStore(deps: StoreDeps): AppStore {
  // Full snapshot reads: the newest one wins.
  const snapshotReads = latestSource();
  // Counts the ticks merged, so a read can tell whether the held snapshot
  // moved on while it was under way.
  let merged = 0;

  const kept = deps.readStorage(RETURN_KEY);
  const place = placeFrom(kept);
  if (kept !== null) deps.writeStorage(RETURN_KEY, null);

  const store = createStore<AppState>()((set, get) => ({
    info: null,
    page: place.page,
    beanId: deps.readStorage(BEAN_KEY),
    planId: null,
    reviewRoastId: null,
    referenceId: deps.readStorage(REFERENCE_KEY),
    roast: null,
    cues: [],
    lastError: null,
    linkAge: null,
    lostSince: null,
    update: null,
    settingsTab: place.settingsTab,
    account: null,
    notices: [],

    async loadAccount() {
      try {
        set({ account: await deps.api.accountStatus() });
      } catch {
        // the account is shown as it was
      }
    },
    setAccount: (account) => set({ account }),
    setPage: (page) => set({ page }),
    keepPlace: () => deps.writeStorage(RETURN_KEY, `${get().page}/${get().settingsTab}`),
    openSettings: (tab) => set({ settingsTab: tab, page: 'settings' }),
    setBean(id) {
      deps.writeStorage(BEAN_KEY, id);
      set({ beanId: id, planId: null });
    },
    setPlan: (id) => set({ planId: id }),
    openReview: (roastId) => set({ reviewRoastId: roastId, page: 'review' }),
    setReference(id) {
      deps.writeStorage(REFERENCE_KEY, id);
      set({ referenceId: id });
    },
    async loadInfo() {
      set({ info: await deps.api.appInfo() });
    },
    async refreshRoast() {
      const mergedBefore = merged;
      const reply = await snapshotReads.run(() => deps.api.roastSnapshot());
      if (reply.stale) return;
      const held = get().roast;
      if (held && merged !== mergedBefore && isBehind(reply.value.phase, held.phase)) return;
      set({ roast: reply.value, notices: noticesIn(reply.value.phase, get().notices) });
    },
    setRoast(snapshot) {
      // A command's reply is newer than any read sent before it.
      snapshotReads.cancel();
      set({
        roast: snapshot,
        cues: snapshot.phase === 'roasting' ? get().cues : [],
        notices: noticesIn(snapshot.phase, get().notices),
      });
    },
    dismissCue: (kind) => set({ cues: get().cues.filter((c) => c !== kind) }),
    showNotice: (notice) => set({ notices: withNotice(get().notices, notice) }),
    dropNotice: (key) => set({ notices: withoutNotice(get().notices, key) }),
    clearNotices: () => {
      if (get().notices.length > 0) set({ notices: [] });
    },
    applyTick(tick) {
      const state = get();
      const held = state.roast;
      if (!held) return;
      if (needsFullRead(held.phase, tick.phase)) {
        void get().refreshRoast().catch(() => {});
        return;
      }
      merged++;
      set({
        roast: mergeTick(held, tick),
        cues: mergeCues(state.cues, tick.cues),
        notices: noticesIn(tick.phase, state.notices),
        ...linkAfter(state, tick, deps.now()),
      });
    },
  }));

  // A page loaded while a roast runs opens on it, whatever page it would
  // open on, unless it comes back to a place it kept (a reload it asked for
  // itself) or the user chose a page before the first snapshot came.
  function openOnALiveRoast(): void {
    const state = store.getState();
    if (kept === null && state.page === place.page && isLive(state.roast?.phase)) state.setPage('roast');
  }

  let started: Promise<void> | null = null;
  function startLiveUpdates(): Promise<void> {
    started ??= startOnce();
    return started;
  }
  async function startOnce(): Promise<void> {
    // All at once: each is a round trip to the back end, and the page then
    // waits for the slowest alone instead of their sum. A tick that comes
    // before the first snapshot is ignored: there is nothing to merge it into.
    const subscribed = Promise.all([
      deps.listen<Tick>('roast://tick', (tick) => store.getState().applyTick(tick)),
      deps.listen<unknown>('roast://saved', () => {
        void store.getState().refreshRoast().catch(() => {});
      }),
      deps.listen<UpdateStatus>('app://update', (update) => store.setState({ update })),
    ]);
    const snapshot = store.getState().refreshRoast().then(openOnALiveRoast);
    deps.api.updateStatus().then(
      (update) => store.setState({ update }),
      () => {},
    );
    await Promise.all([snapshot, subscribed]);
  }

  return { store, startLiveUpdates };
}
