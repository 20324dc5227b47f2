// "Connect" buttons lead to the machine settings and bring the device
// block into view once the settings page has drawn it.
import type { SettingsTab } from '../store';

export const DEVICE_SETTINGS_ID = 'device-settings';
const TRY_EVERY_MS = 50;
const TRIES = 20;

export interface ScrollTarget {
  scrollIntoView(options: ScrollIntoViewOptions): void;
}

export function openDeviceSettings(
  openSettings: (tab: SettingsTab) => void,
  find: (id: string) => ScrollTarget | null = (id) => document.getElementById(id),
  later: (run: () => void, ms: number) => void = (run, ms) => void setTimeout(run, ms),
): void {
  openSettings('machine');
  let tries = 0;
  const attempt = () => {
    const target = find(DEVICE_SETTINGS_ID);
    if (target) {
      target.scrollIntoView({ behavior: 'smooth', block: 'center' });
      return;
    }
    tries += 1;
    if (tries < TRIES) later(attempt, TRY_EVERY_MS);
  };
  later(attempt, TRY_EVERY_MS);
}
