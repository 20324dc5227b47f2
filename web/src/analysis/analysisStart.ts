// The analysis of the filter the page opens on, sent as the navigation to
// the page starts: the frame and the page are drawn while the figures are
// computed and travel, and the page takes the reply over when it mounts.
import { backendApi, earlyReads } from '../api';
import type { Analysis, AnalysisFilter } from '../api/types';

export const FIRST_FILTER: AnalysisFilter = {};

const FIRST_READ = 'analysis:first';

const readFirst = () => backendApi.analysis(FIRST_FILTER);

export function startAnalysisReads(): void {
  earlyReads.start(FIRST_READ, readFirst);
}

/** The analysis of `filter`: the read sent ahead when it is of that filter and still young. */
export function readAnalysis(filter: AnalysisFilter): Promise<Analysis> {
  return filter === FIRST_FILTER ? earlyReads.take(FIRST_READ, readFirst) : backendApi.analysis(filter);
}
