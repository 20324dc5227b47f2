// What the shell's bridge script puts on the page, as types only: the page's
// transport chooser (bridge.ts) and the shell's call and event modules all
// speak of it, and none of them imports another for it.

export type Unlisten = () => void;

// One back-end event as the shell delivers it.
export interface ShellEvent<T = unknown> {
  event: string;
  payload: T;
}

// How a call is made. `reuse`: when the back end's reply is the same as the
// last one of this command with the same arguments, the call resolves with
// that same value (not decoded again), so a caller must treat it as read-only.
export interface CallOptions {
  reuse?: boolean;
}

// The global the shell's bridge script defines. `invoke` resolves with the
// decoded reply and rejects with the decoded rejection; `listen` hands the
// handler the event with its decoded payload, and answers the unsubscribe
// function (directly or as a promise).
export interface ShellBridge {
  invoke(command: string, args?: Record<string, unknown>, options?: CallOptions): Promise<unknown>;
  listen(event: string, handler: (e: ShellEvent) => void): Unlisten | Promise<Unlisten>;
}
