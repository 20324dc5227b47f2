// Browser storage of UI-only text values. Every access is guarded: a web
// view without storage (or one that refuses it) reads null and writes
// nothing.

export interface TextStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

export interface StorageAccess {
  readStorage(key: string): string | null;
  writeStorage(key: string, value: string | null): void;
  writeStorageChecked(key: string, value: string): boolean;
}

export function storageAccess(open: () => TextStore | null | undefined): StorageAccess {
  const store = (): TextStore | null => {
    try {
      return open() ?? null;
    } catch {
      return null;
    }
  };
  const readStorage = (key: string): string | null => {
    try {
      return store()?.getItem(key) ?? null;
    } catch {
      return null;
    }
  };
  const writeStorage = (key: string, value: string | null): void => {
    try {
      const s = store();
      if (!s) return;
      if (value === null) s.removeItem(key);
      else s.setItem(key, value);
    } catch {
      // a full or refused storage keeps the old value
    }
  };
  const writeStorageChecked = (key: string, value: string): boolean => {
    writeStorage(key, value);
    return readStorage(key) === value;
  };
  return { readStorage, writeStorage, writeStorageChecked };
}

const pageAccess = storageAccess(() => globalThis.localStorage);

export const readStorage = pageAccess.readStorage;
export const writeStorage = pageAccess.writeStorage;
export const writeStorageChecked = pageAccess.writeStorageChecked;
