import { afterEach, describe, expect, it, vi } from 'vitest';
import { ADDRESS_SPENT_MESSAGE, BRIDGE_MISSING_MESSAGE, detectBridge, type PageScope } from './bridge';

const bridge = { invoke: async () => null, listen: () => () => {} };

function pageWith(opts: { bridge?: unknown; marker?: boolean }): PageScope {
  return {
    __zuvod: opts.bridge,
    document: {
      querySelector: (sel: string) =>
        opts.marker && sel === 'meta[name="zuvod-shell"]' ? { name: 'zuvod-shell' } : null,
    },
  };
}

describe('detectBridge', () => {
  it.each([
    ['no window at all', undefined, 'preview'],
    ['plain browser', pageWith({}), 'preview'],
    ['shell page with its bridge', pageWith({ bridge, marker: true }), 'shell'],
    ['bridge without the marker', pageWith({ bridge }), 'shell'],
    ['shell page whose bridge is missing', pageWith({ marker: true }), 'broken'],
    ['shell page with half a bridge', pageWith({ bridge: { invoke: bridge.invoke }, marker: true }), 'broken'],
    ['shell page with a bridge that is not an object', pageWith({ bridge: 'x', marker: true }), 'broken'],
    ['half a bridge in a plain browser', pageWith({ bridge: { listen: bridge.listen } }), 'preview'],
  ] as const)('%s → %s', (_name, scope, kind) => {
    expect(detectBridge(scope).kind).toBe(kind);
  });

  it('explains a missing bridge', () => {
    expect(detectBridge(pageWith({ marker: true }))).toEqual({
      kind: 'broken',
      message: BRIDGE_MISSING_MESSAGE,
    });
  });
});

// The client decides once, when its module loads; each case loads it afresh
// under a page of its own.
async function loadClient(page: PageScope | undefined) {
  vi.resetModules();
  if (page) vi.stubGlobal('window', page);
  const previewLoaded = vi.fn();
  const client = await import('./bridge');
  if (page) {
    client.providePreview(async () => {
      previewLoaded();
      return { mockInvoke: async () => 'preview', mockListen: () => () => {} };
    });
  } else {
    // A plain browser: the real preview back end, as the entry hands it in.
    client.providePreview(() => import('../preview/backend'));
  }
  return { client, previewLoaded };
}

afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe('inside the shell', () => {
  function fakeShell() {
    const calls: Array<[string, unknown]> = [];
    const subscribers = new Map<string, (e: { event: string; payload: unknown }) => void>();
    const shell = {
      invoke: async (command: string, args?: unknown) => {
        calls.push([command, args]);
        if (command === 'fails') throw '设备未连接';
        if (command === 'fails_oddly') throw { code: 7 };
        if (command === 'fails_silently') throw null;
        return { phase: 'idle' };
      },
      // Answers the unsubscribe function directly, as the shell's script does.
      listen: (event: string, handler: (e: { event: string; payload: unknown }) => void) => {
        subscribers.set(event, handler);
        return () => subscribers.delete(event);
      },
    };
    return { shell, calls, subscribers };
  }

  it('sends commands over the bridge and never loads the preview', async () => {
    const { shell, calls } = fakeShell();
    const { client, previewLoaded } = await loadClient(pageWith({ bridge: shell, marker: true }));
    expect(client.inShell).toBe(true);
    await expect(client.invokeBackend('roast_snapshot')).resolves.toEqual({ phase: 'idle' });
    await client.invokeBackend('roast_mark', { kind: 'first_crack' });
    expect(calls).toEqual([
      ['roast_snapshot', undefined],
      ['roast_mark', { kind: 'first_crack' }],
    ]);
    expect(previewLoaded).not.toHaveBeenCalled();
  });

  it.each([
    ['a display text', 'fails', '设备未连接'],
    ['any other value', 'fails_oddly', '{"code":7}'],
    ['the last resort for a failure that says nothing', 'fails_silently', '未知错误'],
  ])('rejects with an Error carrying %s', async (_name, command, message) => {
    const { shell } = fakeShell();
    const { client } = await loadClient(pageWith({ bridge: shell, marker: true }));
    const failure = client.invokeBackend(command);
    await expect(failure).rejects.toBeInstanceOf(Error);
    await expect(failure).rejects.toThrow(message);
  });

  it('hands listeners the bare payload and unsubscribes', async () => {
    const { shell, subscribers } = fakeShell();
    const { client } = await loadClient(pageWith({ bridge: shell, marker: true }));
    const got: unknown[] = [];
    const stop = await client.listenBackend('roast://tick', (p) => got.push(p));
    subscribers.get('roast://tick')!({ event: 'roast://tick', payload: { phase: 'roasting', t: 12 } });
    expect(got).toEqual([{ phase: 'roasting', t: 12 }]);
    stop();
    expect(subscribers.has('roast://tick')).toBe(false);
  });
});

describe('a shell page without its bridge', () => {
  it('fails every call with the fatal message instead of using the preview', async () => {
    const { client, previewLoaded } = await loadClient(pageWith({ marker: true }));
    expect(client.inShell).toBe(false);
    expect(client.bridgeState.kind).toBe('broken');
    await expect(client.invokeBackend('roast_snapshot')).rejects.toThrow(BRIDGE_MISSING_MESSAGE);
    await expect(client.listenBackend('roast://tick', () => {})).rejects.toThrow(
      BRIDGE_MISSING_MESSAGE,
    );
    expect(previewLoaded).not.toHaveBeenCalled();
  });
});

describe('a browser the shell gave no key', () => {
  it('makes no call at all and uses no preview', async () => {
    const calls: string[] = [];
    const keyless = {
      invoke: async (command: string) => {
        calls.push(command);
        throw 'refused';
      },
      listen: (event: string) => {
        calls.push(event);
        return () => {};
      },
      keyless: true,
    };
    const { client, previewLoaded } = await loadClient(pageWith({ bridge: keyless, marker: true }));
    expect(client.bridgeState.kind).toBe('spent');
    expect(client.inShell).toBe(false);
    await expect(client.invokeBackend('roast_snapshot')).rejects.toThrow(ADDRESS_SPENT_MESSAGE);
    await expect(client.listenBackend('roast://tick', () => {})).rejects.toThrow(ADDRESS_SPENT_MESSAGE);
    expect(calls).toEqual([]);
    expect(previewLoaded).not.toHaveBeenCalled();
  });

  it('tells a keyless bridge from a keyed one', () => {
    expect(detectBridge(pageWith({ bridge: { ...bridge, keyless: true }, marker: true })).kind).toBe('spent');
    expect(detectBridge(pageWith({ bridge: { ...bridge, keyless: false }, marker: true })).kind).toBe('shell');
  });
});

describe('in a plain browser', () => {
  it('answers from the preview back end and ticks once a second', async () => {
    vi.useFakeTimers();
    const { client } = await loadClient(undefined);
    expect(client.inShell).toBe(false);
    // The preview module loads, then answers after a short pause, as a round trip would.
    let snap: { phase: string; reading: { bt: number } } | undefined;
    void client.invokeBackend<{ phase: string; reading: { bt: number } }>('roast_snapshot').then((s) => (snap = s));
    while (!snap) await vi.advanceTimersByTimeAsync(5);
    expect(snap.phase).toBe('idle');
    expect(Number.isFinite(snap.reading.bt)).toBe(true);

    const ticks: Array<{ phase: string }> = [];
    const stop = await client.listenBackend<{ phase: string }>('roast://tick', (t) => ticks.push(t));
    vi.advanceTimersByTime(3000);
    expect(ticks).toHaveLength(3);
    expect(ticks[0].phase).toBe('idle');
    stop();
    vi.advanceTimersByTime(3000);
    expect(ticks).toHaveLength(3);
  });

  it('rejects an unknown command as the shell would', async () => {
    const { client } = await loadClient(undefined);
    await expect(client.invokeBackend('no_such_command')).rejects.toThrow('预览模式不支持 no_such_command');
  });
});
