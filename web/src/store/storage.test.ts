import { describe, expect, it } from 'vitest';
import { storageAccess, type TextStore } from './storage';

function memory(): TextStore & { data: Map<string, string> } {
  const data = new Map<string, string>();
  return {
    data,
    getItem: (k) => data.get(k) ?? null,
    setItem: (k, v) => void data.set(k, v),
    removeItem: (k) => void data.delete(k),
  };
}

const throwing: TextStore = {
  getItem: () => {
    throw new Error('SecurityError');
  },
  setItem: () => {
    throw new Error('QuotaExceededError');
  },
  removeItem: () => {
    throw new Error('SecurityError');
  },
};

// Keeps nothing: a write looks fine but the value never arrives.
const forgetful: TextStore = { getItem: () => null, setItem: () => {}, removeItem: () => {} };

describe('browser storage helpers', () => {
  it('store, read back and remove a value', () => {
    const m = memory();
    const s = storageAccess(() => m);
    s.writeStorage('beanId', 'b1');
    expect(s.readStorage('beanId')).toBe('b1');
    s.writeStorage('beanId', null);
    expect(m.data.has('beanId')).toBe(false);
    expect(s.readStorage('beanId')).toBeNull();
  });

  it.each([
    ['no storage at all', () => null],
    ['storage whose access throws', () => { throw new Error('SecurityError'); }],
    ['storage whose every call throws', () => throwing],
  ])('with %s, read null and write nothing, without throwing', (_name, open) => {
    const s = storageAccess(open as () => TextStore | null);
    expect(s.readStorage('lang')).toBeNull();
    expect(() => s.writeStorage('lang', 'en')).not.toThrow();
    expect(() => s.writeStorage('lang', null)).not.toThrow();
    expect(s.writeStorageChecked('lang', 'en')).toBe(false);
  });

  it('writeStorageChecked answers true only when the value reads back', () => {
    const m = memory();
    expect(storageAccess(() => m).writeStorageChecked('tempUnit', 'F')).toBe(true);
    expect(storageAccess(() => forgetful).writeStorageChecked('tempUnit', 'F')).toBe(false);
  });
});
