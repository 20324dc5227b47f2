// The shell's page-side call module: sends a command over the bridge the
// shell's script defined before the page ran.
import type { CallOptions, ShellBridge } from './types';

export function shellBridge(): ShellBridge {
  const bridge = (window as unknown as { __zuvod?: ShellBridge }).__zuvod;
  if (!bridge) throw new Error('the shell bridge is not on this page');
  return bridge;
}

// Resolves with the decoded reply; rejects with the decoded rejection (for a
// command failure, its display text).
export function invoke<T = unknown>(command: string, args?: Record<string, unknown>, options?: CallOptions): Promise<T> {
  return shellBridge().invoke(command, args, options) as Promise<T>;
}
