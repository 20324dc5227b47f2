// What the shell's bridge script puts on the page, as types only: the page's
// transport chooser (bridge.ts) and the shell's call and event modules all
// speak of it, and none of them imports another for it.

export type Unlisten = () => void;

// One back-end event as the shell delivers it.
export interface ShellEvent<T = unknown> {
  event: string;
  payload: T;
}

// The global the shell's bridge script defines. `invoke` resolves with the
// decoded reply and rejects with the decoded rejection; `listen` hands the
// handler the event with its decoded payload, and answers the unsubscribe
// function (directly or as a promise).
export interface ShellBridge {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (e: ShellEvent) => void): Unlisten | Promise<Unlisten>;
}
