// The phrases of each note field, kept for the life of the page load so that
// a field shown again has its suggestions at once. Keyed by field and roast.
import type { PhraseEntry } from './suggest';

const entries = new Map<string, PhraseEntry>();

export function phraseKey(field: string, roastId: string | null | undefined): string {
  return `${field}|${roastId ?? ''}`;
}

export const phraseCache = {
  get: (key: string): PhraseEntry | null => entries.get(key) ?? null,
  set: (key: string, entry: PhraseEntry): void => {
    entries.set(key, entry);
  },
};
