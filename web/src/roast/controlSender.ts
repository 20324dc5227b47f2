// Sends power and airflow changes one command each, in the order they are
// made, never merged. The display takes each pair at once.
import { clampPercent, type ControlPair } from './dial';

export interface ControlSenderDeps {
  /** The pair the store holds now, or null without a roast. */
  held(): ControlPair | null;
  /** Puts the pair into the store before the command goes out. */
  show(pair: ControlPair): void;
  send(pair: ControlPair): Promise<unknown>;
  fail(error: unknown): void;
}

export interface ControlSender {
  /** What the next change builds on. */
  base(): ControlPair | null;
  set(pair: ControlPair): void;
}

export function controlSender(deps: ControlSenderDeps): ControlSender {
  // The pair last sent while any change is still on its way. A tick that
  // left the engine before the change arrived carries the old pair; a quick
  // second key press must build on what was sent, not on that tick.
  let sending: { pair: ControlPair; count: number } | null = null;
  return {
    base: () => (deps.held() === null ? null : (sending?.pair ?? deps.held())),
    set(pair) {
      const next = { power: clampPercent(pair.power), airflow: clampPercent(pair.airflow) };
      deps.show(next);
      sending = { pair: next, count: (sending?.count ?? 0) + 1 };
      deps
        .send(next)
        .catch(deps.fail)
        .finally(() => {
          if (sending && --sending.count === 0) sending = null;
        });
    },
  };
}
