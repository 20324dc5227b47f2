// The roast page's notices (plan alerts, the second-D prompt): a short list
// with at most one notice per key, a newer one taking the older one's place.
export type NoticeLevel = 'info' | 'warning';

export interface RoastNotice {
  key: string;
  level: NoticeLevel;
  text: string;
}

export function withNotice(list: readonly RoastNotice[], notice: RoastNotice): RoastNotice[] {
  const at = list.findIndex((n) => n.key === notice.key);
  if (at < 0) return [...list, notice];
  return list.map((n, i) => (i === at ? notice : n));
}

export function withoutNotice(list: readonly RoastNotice[], key: string): RoastNotice[] {
  return list.filter((n) => n.key !== key);
}
