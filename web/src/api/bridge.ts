// How the page reaches the back end.
//
// Inside the desktop shell, the shell serves the page with a classic script
// that defines `window.__zuvod` before any module runs, and marks the
// document with <meta name="zuvod-shell">. In a plain browser (the Vite dev
// server) neither is there and the page runs against the preview back end.
//
// The decision is made once, when this module loads. A page that the shell
// served but whose bridge is missing must not quietly fall back to the
// preview: its fake data would look like a real roaster. It gets a fatal
// error instead. A bridge served to a browser without the shell's key
// cookie says so (`keyless`): the address's one-time token was spent by the
// first browser, so every call would be refused; the page makes none and
// says how to get a new address.

import { translateMessage } from '../i18n';
import type { CallOptions, ShellBridge, Unlisten } from './shell/types';

export type { CallOptions, Unlisten } from './shell/types';

export type BridgeState =
  | { kind: 'shell' }
  | { kind: 'preview' }
  | { kind: 'spent' }
  | { kind: 'broken'; message: string };

export const SHELL_MARKER = 'zuvod-shell';

export const ADDRESS_SPENT_MESSAGE =
  '这个地址已经打开过，这里连接不到 zuvod。请重新启动 zuvod，打开它新打印出的地址。';

export const BRIDGE_MISSING_MESSAGE =
  '无法连接应用后端：桥接脚本没有加载（the shell bridge is missing）。请重新启动 zuvod。';

// The parts of the page's global scope the decision looks at.
export interface PageScope {
  __zuvod?: unknown;
  document?: { querySelector(selector: string): unknown };
}

export function isShellBridge(value: unknown): value is ShellBridge {
  if (typeof value !== 'object' || value === null) return false;
  const b = value as Record<string, unknown>;
  return typeof b.invoke === 'function' && typeof b.listen === 'function';
}

export function detectBridge(scope: PageScope | undefined): BridgeState {
  if (!scope) return { kind: 'preview' };
  if (isShellBridge(scope.__zuvod)) {
    return (scope.__zuvod as { keyless?: unknown }).keyless === true ? { kind: 'spent' } : { kind: 'shell' };
  }
  const marked = scope.document?.querySelector(`meta[name="${SHELL_MARKER}"]`) != null;
  return marked ? { kind: 'broken', message: BRIDGE_MISSING_MESSAGE } : { kind: 'preview' };
}

const pageScope: PageScope | undefined =
  typeof window === 'undefined' ? undefined : (window as unknown as PageScope);

export const bridgeState: BridgeState = detectBridge(pageScope);

export const inShell = bridgeState.kind === 'shell';

// A rejection from the shell is the display text of the failure, as a JSON
// string; anything else is shown as its JSON so nothing is swallowed.
export function failureText(reason: unknown): string {
  if (reason instanceof Error) return reason.message;
  if (typeof reason === 'string') return reason;
  // A failure that said nothing still reaches the user as a failure.
  if (reason === null || reason === undefined) return '未知错误';
  try {
    return JSON.stringify(reason) ?? String(reason);
  } catch {
    return String(reason);
  }
}

export function toError(reason: unknown): Error {
  return reason instanceof Error ? reason : new Error(failureText(reason));
}

// What a command failure looks like to its caller: an Error whose message is
// ready to show in the page's language.
export function toDisplayError(reason: unknown, translate: (text: string) => string = translateMessage): Error {
  return new Error(translate(failureText(reason)));
}

interface Transport {
  invoke(command: string, args?: Record<string, unknown>, options?: CallOptions): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten>;
}

// The preview back end as the entry hands it in (main.tsx), so that api/
// never imports it: fetched on first use outside the shell, never inside it.
interface PreviewBackend {
  mockInvoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  mockListen(event: string, handler: (payload: unknown) => void): Unlisten;
}
let previewSource: (() => Promise<PreviewBackend>) | undefined;

export function providePreview(load: () => Promise<PreviewBackend>): void {
  previewSource = load;
}

// The shell's modules and the preview back end are fetched on first use and
// kept.
let transport: Promise<Transport> | undefined;

function loadTransport(): Promise<Transport> {
  if (transport) return transport;
  switch (bridgeState.kind) {
    case 'shell':
      transport = Promise.resolve({
        invoke: async (command, args, options) => (await import('./shell/core')).invoke(command, args, options),
        listen: async (event, handler) =>
          (await import('./shell/event')).listen(event, (e) => handler(e.payload)),
      });
      break;
    case 'preview':
      transport = previewSource
        ? previewSource().then((m) => ({
            invoke: m.mockInvoke,
            listen: async (event, handler) => m.mockListen(event, handler),
          }))
        : Promise.reject(new Error('no preview back end was handed in'));
      break;
    case 'spent':
      transport = Promise.reject(new Error(ADDRESS_SPENT_MESSAGE));
      break;
    case 'broken':
      transport = Promise.reject(new Error(bridgeState.message));
      break;
  }
  return transport;
}

export async function invokeBackend<T = unknown>(
  command: string,
  args?: Record<string, unknown>,
  options?: CallOptions,
): Promise<T> {
  try {
    const t = await loadTransport();
    return (await t.invoke(command, args, options)) as T;
  } catch (reason) {
    throw toDisplayError(reason);
  }
}

export async function listenBackend<T = unknown>(
  event: string,
  handler: (payload: T) => void,
): Promise<Unlisten> {
  const t = await loadTransport().catch((reason) => {
    throw toError(reason);
  });
  return t.listen(event, (payload) => handler(payload as T));
}
