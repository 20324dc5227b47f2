// Edits that save themselves after a quiet time. Each edit is bound to the
// roast it was made on, so a save still goes there when another roast is
// shown by the time the timer runs out, or when the page was left.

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

  constructor(
    private readonly delayMs: number,
    private readonly save: (target: string, value: T) => Promise<R>,
    private readonly timers: Timers = browserTimers,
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
  }

  /** Drops a save still waiting for its timer. */
  cancel(): void {
    if (this.pending) this.timers.clear(this.pending.handle);
    this.pending = null;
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

  private async run(target: string, value: T): Promise<R> {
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
