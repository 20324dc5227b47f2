// Writes the page still owes the back end: edits waiting for their quiet
// time, and saves on their way. A page left with a value just typed saves it
// as it goes, but the next page's large read is sent the moment that page is
// chosen, before the old page is gone; answered first, it would show the
// figures from before the edit and keep them. So those reads first send what
// is owed at once and wait for it to be answered.

/** Sends what one source owes now; resolves once all of it is answered, failed or not. */
export type SendOwed = () => Promise<unknown>;

export interface OwedWrites {
  /** Registers a source that owes writes; the returned function unregisters it. */
  add(send: SendOwed): () => void;
  /** Whether any source owes a write. */
  readonly any: boolean;
  /** Sends every owed write at once; resolves when all are answered (a failure is the saver's to show). */
  settle(): Promise<void>;
}

export function makeOwedWrites(): OwedWrites {
  const sources = new Set<SendOwed>();
  return {
    add(send) {
      sources.add(send);
      return () => void sources.delete(send);
    },
    get any() {
      return sources.size > 0;
    },
    settle() {
      if (sources.size === 0) return Promise.resolve();
      const answers = [...sources].map((send) => send().then(noop, noop));
      return Promise.all(answers).then(noop);
    },
  };
}

const noop = () => {};

/** The page's one account of owed writes. */
export const owedWrites: OwedWrites = makeOwedWrites();

/** `read()` once every owed write is answered; at once when none is owed. */
export function afterOwedWrites<T>(read: () => Promise<T>, owed: OwedWrites = owedWrites): Promise<T> {
  return owed.any ? owed.settle().then(read) : read();
}
