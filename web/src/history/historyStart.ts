// The history's large read, sent as the navigation to the page starts: the
// frame and the page are drawn while the list travels, and the page takes
// the reply over when it mounts.
import { backendApi, earlyReads } from '../api';
import type { RoastRow } from '../api/types';

const ROASTS_READ = 'history:roasts';

const readRoasts = () => backendApi.listRoasts(null);

export function startHistoryReads(): void {
  earlyReads.start(ROASTS_READ, readRoasts);
}

/** The read sent ahead when it is still young, else a new one. */
export function takeRoasts(): Promise<RoastRow[]> {
  return earlyReads.take(ROASTS_READ, readRoasts);
}
