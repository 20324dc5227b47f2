// The history page's back end for the benchmark: 5,000 roasts, answered at once.
import type { Bean, RoastRow } from '../../src/api/types';
// @ts-expect-error: a plain script without types, shared with the program's benchmarks
import { BEAN_NAMES, historyRows } from '../../../bench/page_replies.mjs';

// The same rows the whole-program page benchmarks serve (bench/page_replies.mjs).
export const ROWS = historyRows(5000) as RoastRow[];

const BEAN_LIST = (BEAN_NAMES as string[]).map((name, i) => ({ id: `b${i}`, info: { name } }) as unknown as Bean);

export const backendApi = {
  listRoasts: () => Promise.resolve(ROWS),
  listBeans: () => Promise.resolve(BEAN_LIST),
  getRoast: () => Promise.reject(new Error('not in this benchmark')),
};
