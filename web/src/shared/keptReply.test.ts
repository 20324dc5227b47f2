import { describe, expect, it } from 'vitest';
import { keptReply, sameJson } from './keptReply';

describe('sameJson', () => {
  it.each<[string, unknown, unknown, boolean]>([
    ['equal nested values', { a: [1, { b: 'x' }], c: null }, { c: null, a: [1, { b: 'x' }] }, true],
    ['a changed number deep inside', { a: [1, { b: 2 }] }, { a: [1, { b: 3 }] }, false],
    ['a missing key', { a: 1, b: undefined }, { a: 1, c: undefined }, false],
    ['an extra key', { a: 1 }, { a: 1, b: 2 }, false],
    ['an array against an object with the same keys', [1, 2], { 0: 1, 1: 2 }, false],
    ['arrays of another length', [1, 2], [1, 2, 3], false],
    ['null against an object', null, {}, false],
    ['a number against its text', 1, '1', false],
  ])('%s', (_name, a, b, same) => {
    expect(sameJson(a, b)).toBe(same);
    expect(sameJson(b, a)).toBe(same);
  });
});

describe('keptReply', () => {
  it('hands back the kept reply while a new one equals it, and the new one once it differs', () => {
    const kept = keptReply<{ rows: number[] }>();
    expect(kept.get('all')).toBeNull();
    const first = kept.keep('all', { rows: [1, 2] });
    expect(kept.get('all')).toBe(first);
    expect(kept.keep('all', { rows: [1, 2] })).toBe(first);
    const changed = { rows: [1, 2, 3] };
    expect(kept.keep('all', changed)).toBe(changed);
    expect(kept.get('all')).toBe(changed);
  });

  it('keeps one key: a reply for another replaces it', () => {
    const kept = keptReply<number[]>();
    kept.keep('{}', [1]);
    const other = kept.keep('{"source":"app"}', [1]);
    expect(kept.get('{}')).toBeNull();
    expect(kept.get('{"source":"app"}')).toBe(other);
  });
});
