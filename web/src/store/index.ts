// The page's store, bound to the real back end and browser storage.
import { useStore } from 'zustand';
import { backendApi, listenBackend } from '../api';
import { createAppStore, type AppState } from './appStore';
import { readStorage, writeStorage } from './storage';

export type { AppState, PageKey, RoastNotice, SettingsTab } from './appStore';
export { mergeTick } from './mergeTick';
export { isKeyStatusOnly, withKeyStatus } from './keyStatus';
export { readStorage, writeStorage, writeStorageChecked } from './storage';

const app = createAppStore({
  api: backendApi,
  listen: listenBackend,
  readStorage,
  writeStorage,
  now: () => Date.now(),
});

// Read and written outside components with getState / setState.
export const appStore = app.store;

export const startLiveUpdates = app.startLiveUpdates;

// Subscribes a component to one selected value of the store.
export function useAppStore<T>(selector: (state: AppState) => T): T {
  return useStore(appStore, selector);
}
