// Edits that save themselves after a quiet time. Each edit is bound to the
// roast it was made on, so a save still goes there when another roast is
// shown by the time the timer runs out, or when the page was left. While an
// edit waits or its save travels, the saver counts in the page's owed writes,
// so the large reads that would show it wait for it (and send it at once).
import { owedWrites, type OwedWrites } from '../api/owedWrites';

export type SaveState = 'none' | 'dirty' | 'saving' | 'saved';

export interface Timers {
  set(run: () => void, ms: number): unknown;
  clear(handle: unknown): void;
}

export const browserTimers: Timers = {
  set: (run, ms) => setTimeout(run, ms),
  clear: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

export interface AutosaveEvents<R> {
  state?(target: string, state: SaveState): void;
  saved?(target: string, reply: R): void;
  failed?(target: string, error: unknown): void;
}

interface Pending<T> {
  target: string;
  value: T;
  handle: unknown;
}

export class Autosave<T, R> {
  events: AutosaveEvents<R> = {};
  private pending: Pending<T> | null = null;
  private edits = 0;
  private readonly travelling = new Set<Promise<unknown>>();
  private release: (() => void) | null = null;

  constructor(
    private readonly delayMs: number,
    private readonly save: (target: string, value: T) => Promise<R>,
    private readonly timers: Timers = browserTimers,
    private readonly owed: OwedWrites = owedWrites,
  ) {}

  /** Records an edit; with schedule false the edit only cancels what was waiting. */
  edit(target: string, value: T, schedule = true): void {
    this.edits++;
    this.cancel();
    this.events.state?.(target, 'dirty');
    if (!schedule) return;
    const handle = this.timers.set(() => {
      this.pending = null;
      void this.run(target, value).catch(() => {});
    }, this.delayMs);
    this.pending = { target, value, handle };
    this.owe();
  }

  /** Drops a save still waiting for its timer. */
  cancel(): void {
    if (this.pending) this.timers.clear(this.pending.handle);
    this.pending = null;
    this.releaseWhenDone();
  }

  /** Sends what waits at once; resolves once every save of this saver is answered, failed or not. */
  settle(): Promise<void> {
    this.flush()?.catch(() => {});
    return Promise.allSettled([...this.travelling]).then(() => {});
  }

  get hasPending(): boolean {
    return this.pending !== null;
  }

  /** Saves at once what is waiting for the timer; null when nothing waits. */
  flush(): Promise<R> | null {
    const waiting = this.pending;
    if (!waiting) return null;
    this.cancel();
    return this.run(waiting.target, waiting.value);
  }

  /** Saves this value now, in place of anything waiting. */
  saveNow(target: string, value: T): Promise<R> {
    this.cancel();
    return this.run(target, value);
  }

  private owe(): void {
    this.release ??= this.owed.add(() => this.settle());
  }

  private releaseWhenDone(): void {
    if (this.pending || this.travelling.size > 0 || !this.release) return;
    this.release();
    this.release = null;
  }

  private run(target: string, value: T): Promise<R> {
    this.owe();
    const saving = this.saveAndTell(target, value);
    this.travelling.add(saving);
    const done = () => {
      this.travelling.delete(saving);
      this.releaseWhenDone();
    };
    saving.then(done, done);
    return saving;
  }

  private async saveAndTell(target: string, value: T): Promise<R> {
    const editsAtStart = this.edits;
    this.events.state?.(target, 'saving');
    try {
      const reply = await this.save(target, value);
      this.events.saved?.(target, reply);
      // A change made while saving keeps the edit unsaved.
      this.events.state?.(target, this.edits === editsAtStart && !this.pending ? 'saved' : 'dirty');
      return reply;
    } catch (error) {
      this.events.state?.(target, 'dirty');
      this.events.failed?.(target, error);
      throw error;
    }
  }
}
