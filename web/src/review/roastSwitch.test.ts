import { describe, expect, it } from 'vitest';
import { currentRoastId, recordLoader, shownRecord } from './roastSwitch';

describe('currentRoastId', () => {
  it.each([
    ['the chosen roast wins', 'b', [{ id: 'a' }], 'b'],
    ['else the newest row', null, [{ id: 'a' }, { id: 'b' }], 'a'],
    ['no roasts at all', null, [], null],
    ['the list is still being read', null, null, undefined],
  ] as const)('%s', (_name, chosen, rows, expected) => {
    expect(currentRoastId(chosen, rows as { id: string }[] | null)).toBe(expected);
  });
});

describe('switching roasts', () => {
  function deferredReads() {
    const pending = new Map<string, (value: { id: string }) => void>();
    const read = (id: string) => new Promise<{ id: string }>((resolve) => pending.set(id, resolve));
    return { read, answer: (id: string) => pending.get(id)!({ id }) };
  }

  it('a late reply for roast A is dropped once roast B was chosen', async () => {
    const backend = deferredReads();
    const loader = recordLoader(backend.read);
    const forA = loader.load('A');
    const forB = loader.load('B');
    backend.answer('B');
    backend.answer('A');
    expect(await forB).toEqual({ stale: false, value: { id: 'B' } });
    expect(await forA).toEqual({ stale: true });
  });

  it('a page left drops the reply still out', async () => {
    const backend = deferredReads();
    const loader = recordLoader(backend.read);
    const reply = loader.load('A');
    loader.cancel();
    backend.answer('A');
    expect((await reply).stale).toBe(true);
  });

  it('a held record of another roast is not shown under the picker', () => {
    expect(shownRecord({ id: 'A' }, 'B')).toBeNull();
    expect(shownRecord({ id: 'B' }, 'B')).toEqual({ id: 'B' });
    expect(shownRecord(null, 'B')).toBeNull();
  });
});
