// The rows of a long list worth building: those in view plus a few on each
// side, so 5,000 roasts cost as much as a screenful.
export interface RowWindow {
  first: number;
  /** One past the last row built. */
  end: number;
  /** Space above and below the built rows, in pixels. */
  before: number;
  after: number;
}

export function rowWindow(scrollTop: number, viewHeight: number, rowHeight: number, count: number, overscan = 6): RowWindow {
  const top = Math.max(0, scrollTop);
  const first = Math.max(0, Math.min(count, Math.floor(top / rowHeight) - overscan));
  const end = Math.min(count, Math.ceil((top + Math.max(0, viewHeight)) / rowHeight) + overscan);
  const last = Math.max(first, end);
  return { first, end: last, before: first * rowHeight, after: (count - last) * rowHeight };
}
