// Some web views report the C locale's "C" (or another tag that is not a
// language tag) as navigator.language, and every Intl formatter built from
// it throws. The chart library builds one when its module loads, so a bad
// tag would leave a blank page.
export const FALLBACK_LANGUAGE_TAG = 'zh-CN';

export function isValidLanguageTag(tag: unknown): tag is string {
  if (typeof tag !== 'string' || tag === '') return false;
  try {
    return Intl.getCanonicalLocales(tag).length === 1;
  } catch {
    return false;
  }
}

/** The first valid tag among the candidates, else the page's default. */
export function usableLanguageTag(candidates: readonly unknown[]): string {
  return candidates.find(isValidLanguageTag) ?? FALLBACK_LANGUAGE_TAG;
}

interface LanguageSource {
  language?: unknown;
  languages?: readonly unknown[];
}

/**
 * Makes `nav.language` a valid tag when it is not; answers the tag now read
 * there. Must run before any module that reads it at load.
 */
export function guardLanguage(nav: LanguageSource): string {
  if (isValidLanguageTag(nav.language)) return nav.language;
  const tag = usableLanguageTag(nav.languages ?? []);
  try {
    Object.defineProperty(nav, 'language', { configurable: true, get: () => tag });
  } catch {
    // A navigator that refuses the override keeps its tag; nothing more to do.
  }
  return tag;
}
