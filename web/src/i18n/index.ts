// The page's language and temperature unit are read once, before any label
// is translated, and stay fixed for the page's life; a change is stored and
// applied by reloading the page.
import { applyDisplayPrefsWith, pageStorage, readDisplaySettings, type DisplayPrefs } from './displayPrefs';
import { messagePatterns } from './messagePatterns';
import { messageTexts } from './messageTexts';
import { makeTranslator, mergeExactTables, type UiLanguage } from './translator';
import { uiTexts } from './uiTexts';

export type { UiLanguage } from './translator';
export type { DisplayPrefs } from './displayPrefs';

const loaded = readDisplaySettings(pageStorage());

export const uiLanguage: UiLanguage = loaded.language;
export const isFahrenheit: boolean = loaded.fahrenheit;

/** Every exact text; on a key in both tables the page's own row wins. */
export const allTexts: ReadonlyMap<string, string> = mergeExactTables(messageTexts, uiTexts);

const translator = makeTranslator(loaded, { exact: allTexts, patterns: messagePatterns });

/** Renders a text of the page itself, filling {0}, {1}, … with the values. */
export const translate: (text: string, ...values: unknown[]) => string = translator.translate;

/** The same for a text English reads two ways: `translateIn('action', '入库')` is "Receive". */
export const translateIn: (context: string, text: string, ...values: unknown[]) => string = translator.translateIn;

/** Renders a text that came from the back end, converting its figures to °F when chosen. */
export const translateMessage: (text: string | null | undefined) => string =
  translator.translateMessage;

/** Marks a Chinese literal kept in a list and translated later from a variable. */
export function markText<T extends string>(text: T): T {
  return text;
}

/**
 * Stores the saved language and unit and reloads the page when they changed;
 * `beforeReload` runs just before, to keep what the reload would lose.
 */
export function applyDisplayPrefs(prefs: DisplayPrefs, beforeReload: () => void = () => {}): void {
  applyDisplayPrefsWith(prefs, loaded, pageStorage(), () => {
    beforeReload();
    globalThis.location?.reload();
  });
}
