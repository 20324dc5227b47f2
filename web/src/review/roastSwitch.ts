// Which roast the review page shows, and its record read so that the newest
// choice wins: a late reply for an earlier choice is never shown.
import { latestSource, type Latest } from '../api/latest';

/** The chosen roast, else the newest one; undefined while the list is still being read. */
export function currentRoastId(
  reviewRoastId: string | null,
  rows: readonly { id: string }[] | null,
): string | null | undefined {
  if (reviewRoastId) return reviewRoastId;
  if (rows === null) return undefined;
  return rows[0]?.id ?? null;
}

/** The held record only when it is the roast chosen now. */
export function shownRecord<T extends { id: string }>(record: T | null, currentId: string | null | undefined): T | null {
  return record && record.id === currentId ? record : null;
}

export interface RecordLoader<T> {
  load(id: string): Promise<Latest<T>>;
  cancel(): void;
}

export function recordLoader<T>(read: (id: string) => Promise<T>): RecordLoader<T> {
  const source = latestSource();
  return {
    load: (id) => source.run(() => read(id)),
    cancel: () => source.cancel(),
  };
}
