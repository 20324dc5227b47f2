// The AI key status is polled while a fetch runs. A poll carries only the key
// fields over into the held info, so forms filled from the info (and their
// unsaved edits) are left alone; any other change of the info is a reload.
import type { AppInfo } from '../api/types';

const KEY_FIELDS = ['key', 'has_api_key'] as const satisfies ReadonlyArray<keyof AppInfo>;

/** The held info with the key status of a fresh read. */
export function withKeyStatus(held: AppInfo | null, fresh: AppInfo): AppInfo {
  return held ? { ...held, key: fresh.key, has_api_key: fresh.has_api_key } : fresh;
}

/** Whether `next` differs from `prev` in the key fields alone. */
export function isKeyStatusOnly(prev: AppInfo | null, next: AppInfo | null): boolean {
  if (!prev || !next || prev === next) return false;
  const skipped: ReadonlySet<string> = new Set(KEY_FIELDS);
  const keys = new Set([...Object.keys(prev), ...Object.keys(next)]);
  for (const key of keys) {
    if (skipped.has(key)) continue;
    if (prev[key as keyof AppInfo] !== next[key as keyof AppInfo]) return false;
  }
  return true;
}
