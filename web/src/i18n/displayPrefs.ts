import type { DisplaySettings, UiLanguage } from './translator';

/** The few storage operations the display preferences need. */
export interface TextStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

export const LANGUAGE_KEY = 'lang';
export const TEMP_UNIT_KEY = 'tempUnit';

/** The page's local storage, or null where the web view has none or refuses it. */
export function pageStorage(): TextStorage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

function readKey(storage: TextStorage | null, key: string): string | null {
  try {
    return storage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

/** Unreadable storage counts as absent: Chinese and °C. */
export function readDisplaySettings(storage: TextStorage | null): DisplaySettings {
  return {
    language: readKey(storage, LANGUAGE_KEY) === 'en' ? 'en' : 'zh',
    fahrenheit: readKey(storage, TEMP_UNIT_KEY) === 'F',
  };
}

/** The part of the saved preferences that decides how the page is shown. */
export interface DisplayPrefs {
  language?: string | null;
  temp_unit?: string | null;
}

/**
 * Stores the wanted language and unit and reloads when they differ from the
 * page's own. A reload happens only when storage kept both values, so a web
 * view without working storage cannot fall into a reload loop.
 * Answers whether a reload was asked for.
 */
export function applyDisplayPrefsWith(
  prefs: DisplayPrefs,
  current: DisplaySettings,
  storage: TextStorage | null,
  reload: () => void,
): boolean {
  const language: UiLanguage = prefs.language === 'en' ? 'en' : 'zh';
  const unit = prefs.temp_unit === 'F' ? 'F' : 'C';
  if (language === current.language && (unit === 'F') === current.fahrenheit) return false;
  if (!storage) return false;
  try {
    storage.setItem(LANGUAGE_KEY, language);
    storage.setItem(TEMP_UNIT_KEY, unit);
  } catch {
    return false;
  }
  if (readKey(storage, LANGUAGE_KEY) !== language || readKey(storage, TEMP_UNIT_KEY) !== unit) {
    return false;
  }
  reload();
  return true;
}
