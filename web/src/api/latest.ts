// Latest request wins. Replies may come back in any order; when a page (or
// the store) asks the same thing again before the first answer is in, only
// the answer to the newest question may be used. An older reply, success or
// failure, is dropped.

export type Latest<T> = { stale: false; value: T } | { stale: true };

export interface LatestSource {
  // Starts a request of this source; earlier ones of it become stale.
  run<T>(request: () => Promise<T>): Promise<Latest<T>>;
  // Makes every request in flight stale without starting a new one (for a
  // page that is left, say).
  cancel(): void;
}

export function latestSource(): LatestSource {
  let newest = 0;
  return {
    async run<T>(request: () => Promise<T>): Promise<Latest<T>> {
      const ticket = ++newest;
      try {
        const value = await request();
        return ticket === newest ? { stale: false, value } : { stale: true };
      } catch (error) {
        if (ticket !== newest) return { stale: true };
        throw error;
      }
    },
    cancel() {
      newest++;
    },
  };
}
