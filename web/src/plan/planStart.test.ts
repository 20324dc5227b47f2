import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { Bean } from '../api/types';

// The back end as the start-up meets it: each read is recorded as it goes
// out and answered when the test says.
const sent: string[] = [];
const answers = new Map<string, { resolve(v: unknown): void; reject(e: unknown): void }>();
function read(name: string) {
  sent.push(name);
  return new Promise((resolve, reject) => answers.set(name, { resolve, reject }));
}
vi.mock('../api', async () => {
  const { earlyReadsWith } = await import('../api/earlyReads');
  return {
    earlyReads: earlyReadsWith(() => 0),
    backendApi: {
      listBeans: () => read('list_beans'),
      beanDetail: (id: string) => read(`bean_detail ${id}`),
      planDrift: (id: string) => read(`plan_drift ${id}`),
    },
  };
});

const { startPlanReads } = await import('./planStart');

const settle = () => new Promise((resolve) => setTimeout(resolve));
const beans = [{ id: 'a' }, { id: 'b' }] as Bean[];
const detailWithPlan = { plans: [{ id: 'p1', version: 1 }] };

beforeEach(() => {
  sent.length = 0;
  answers.clear();
});

describe('startPlanReads', () => {
  it('resolves only once the detail of the first listed bean has gone out', async () => {
    let done = false;
    void startPlanReads(null).then(() => (done = true));
    await settle();
    expect(sent).toEqual(['list_beans']);
    expect(done).toBe(false);
    answers.get('list_beans')!.resolve(beans);
    await settle();
    expect(sent).toEqual(['list_beans', 'bean_detail a']);
    expect(done).toBe(false);
    answers.get('bean_detail a')!.resolve({ plans: [] });
    await settle();
    expect(done).toBe(true);
  });

  it('sends the chosen bean at once and waits for its drift read to go out', async () => {
    let done = false;
    void startPlanReads('b').then(() => (done = true));
    await settle();
    expect(sent).toEqual(['bean_detail b', 'list_beans']);
    answers.get('list_beans')!.resolve(beans);
    answers.get('bean_detail b')!.resolve(detailWithPlan);
    await settle();
    expect(sent).toContain('plan_drift p1');
    expect(done).toBe(true);
  });

  it('resolves when a read fails, so the page is still built', async () => {
    const done = startPlanReads(null);
    answers.get('list_beans')!.reject(new Error('数据库忙'));
    await expect(done).resolves.toBeUndefined();
  });
});
