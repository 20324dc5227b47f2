// The download figures of an update: a whole percent and megabytes.
export interface DownloadFigures {
  known: boolean;
  percent: number;
  megabytes: string;
}

const mb = (bytes: number): string => (bytes / 1_000_000).toFixed(1);

export function downloadFigures(done: number | null | undefined, total: number | null | undefined): DownloadFigures {
  const have = done ?? 0;
  if (!total || total <= 0) return { known: false, percent: 0, megabytes: '' };
  return { known: true, percent: Math.round((have / total) * 100), megabytes: `${mb(have)} / ${mb(total)} MB` };
}
