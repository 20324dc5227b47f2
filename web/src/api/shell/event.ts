// The shell's page-side event module: subscriptions to back-end events.
import { shellBridge } from './core';
import type { ShellEvent, Unlisten } from './types';

export async function listen<T = unknown>(
  event: string,
  handler: (e: ShellEvent<T>) => void,
): Promise<Unlisten> {
  return await shellBridge().listen(event, (e) => handler(e as ShellEvent<T>));
}
