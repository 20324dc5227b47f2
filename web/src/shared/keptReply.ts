// A page's last reply, kept for the life of the page load. A page is
// discarded when it is left, and reading and drawing twenty thousand roasts
// again takes the window's engine most of a second: shown again, the page
// draws what it had at once and reads again behind it. The new reply takes
// the kept one's place only when it differs, so an unchanged store costs no
// second render.

export interface KeptReply<T> {
  /** The reply kept for this key, if the last one kept was for it. */
  get(key: string): T | null;
  /** Keeps `value` for `key` and hands back what the page should hold: the kept reply when the two are equal. */
  keep(key: string, value: T): T;
}

export function keptReply<T>(): KeptReply<T> {
  let held: { key: string; value: T } | null = null;
  return {
    get: (key) => (held && held.key === key ? held.value : null),
    keep: (key, value) => {
      if (held && held.key === key && sameJson(held.value, value)) return held.value;
      held = { key, value };
      return value;
    },
  };
}

/** Equality of two values read from JSON: same keys, same order of array items, same numbers and texts. */
export function sameJson(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) return false;
  if (Array.isArray(a)) {
    if (!Array.isArray(b) || a.length !== b.length) return false;
    for (let i = 0; i < a.length; i++) if (!sameJson(a[i], b[i])) return false;
    return true;
  }
  if (Array.isArray(b)) return false;
  const ka = Object.keys(a);
  if (ka.length !== Object.keys(b).length) return false;
  const [ra, rb] = [a as Record<string, unknown>, b as Record<string, unknown>];
  for (const k of ka) if (!Object.hasOwn(rb, k) || !sameJson(ra[k], rb[k])) return false;
  return true;
}
