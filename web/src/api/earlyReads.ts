// Reads sent while the page is still starting, before the component that
// shows their replies exists. Building the frame and the first page takes
// longer than the back end takes to answer, so the start-up sends its reads
// first and the component takes its read over when it mounts instead of
// asking again.
//
// A held read is handed over once; a second taker, or one that comes after
// the read has grown old (the page was left alone, or another page was
// shown first), reads afresh.

export const EARLY_READ_FOR_MS = 10_000;

export interface EarlyReads {
  /** Sends `read` now and holds its reply under `key`. */
  start<T>(key: string, read: () => Promise<T>): Promise<T>;
  /** The held reply of `key` when it is young enough, else a new `read()`. */
  take<T>(key: string, read: () => Promise<T>): Promise<T>;
}

export function earlyReadsWith(now: () => number): EarlyReads {
  const held = new Map<string, { reply: Promise<unknown>; at: number }>();
  return {
    start<T>(key: string, read: () => Promise<T>): Promise<T> {
      const reply = read();
      // A reply nobody takes must not surface as an unhandled failure.
      reply.catch(() => {});
      held.set(key, { reply, at: now() });
      return reply;
    },
    take<T>(key: string, read: () => Promise<T>): Promise<T> {
      const early = held.get(key);
      held.delete(key);
      if (early && now() - early.at <= EARLY_READ_FOR_MS) return early.reply as Promise<T>;
      return read();
    },
  };
}

/** The page's one set of early reads. */
export const earlyReads: EarlyReads = earlyReadsWith(() => Date.now());
