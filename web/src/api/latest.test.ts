import { describe, expect, it } from 'vitest';
import { latestSource } from './latest';

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

describe('latestSource', () => {
  it('drops the reply of an older request that comes back after a newer one', async () => {
    const source = latestSource();
    const first = deferred<string>();
    const second = deferred<string>();
    const a = source.run(() => first.promise);
    const b = source.run(() => second.promise);
    second.resolve('new');
    first.resolve('old');
    expect(await b).toEqual({ stale: false, value: 'new' });
    expect(await a).toEqual({ stale: true });
  });

  it('drops an older reply even when it comes back first', async () => {
    const source = latestSource();
    const first = deferred<string>();
    const second = deferred<string>();
    const a = source.run(() => first.promise);
    const b = source.run(() => second.promise);
    first.resolve('old');
    expect(await a).toEqual({ stale: true });
    second.resolve('new');
    expect(await b).toEqual({ stale: false, value: 'new' });
  });

  it('passes on the failure of the newest request and swallows older ones', async () => {
    const source = latestSource();
    const first = deferred<string>();
    const second = deferred<string>();
    const a = source.run(() => first.promise);
    const b = source.run(() => second.promise);
    first.reject(new Error('old failure'));
    second.reject(new Error('new failure'));
    expect(await a).toEqual({ stale: true });
    await expect(b).rejects.toThrow('new failure');
  });

  it('keeps sources apart and lets cancel make the one in flight stale', async () => {
    const one = latestSource();
    const other = latestSource();
    const a = one.run(async () => 1);
    const b = other.run(async () => 2);
    expect(await a).toEqual({ stale: false, value: 1 });
    expect(await b).toEqual({ stale: false, value: 2 });
    const c = one.run(async () => 3);
    one.cancel();
    expect(await c).toEqual({ stale: true });
  });
});
