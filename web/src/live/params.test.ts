import { beforeEach, describe, expect, it, vi } from 'vitest';

const liveParams = vi.fn();
// The store, loaded on the way, takes its event road from the same client;
// no event arrives here.
vi.mock('../api', () => ({
  backendApi: { liveParams: () => liveParams() },
  listenBackend: async () => () => {},
}));

describe('loadLiveParams', () => {
  beforeEach(() => {
    vi.resetModules();
    liveParams.mockReset();
  });

  it('replaces the thresholds wholly on each successful reply', async () => {
    const { currentLiveParams, loadLiveParams, BUILTIN_LIVE_PARAMS } = await import('./params');
    expect(currentLiveParams()).toEqual(BUILTIN_LIVE_PARAMS);
    liveParams.mockResolvedValueOnce({ alerts: { op_lead: 12, op_late: 'x' }, hints: { band: 4 } });
    await loadLiveParams();
    expect(currentLiveParams().alerts.op_lead).toBe(12);
    expect(currentLiveParams().alerts.op_late).toBe(15);
    expect(currentLiveParams().hints.band).toBe(4);
    // A later pack that leaves band out brings back the built-in value.
    liveParams.mockResolvedValueOnce({ alerts: {}, hints: {} });
    await loadLiveParams();
    expect(currentLiveParams()).toEqual(BUILTIN_LIVE_PARAMS);
  });

  it('keeps the current thresholds when the command fails', async () => {
    const { currentLiveParams, loadLiveParams } = await import('./params');
    liveParams.mockResolvedValueOnce({ alerts: { op_lead: 12 }, hints: {} });
    await loadLiveParams();
    liveParams.mockRejectedValueOnce(new Error('命令失败'));
    await expect(loadLiveParams()).resolves.toBeUndefined();
    expect(currentLiveParams().alerts.op_lead).toBe(12);
  });

  it('is what the hints and alerts read when given no thresholds', async () => {
    const { loadLiveParams } = await import('./params');
    const { roastAlerts } = await import('./alerts');
    liveParams.mockResolvedValueOnce({ alerts: { op_lead: 30 }, hints: {} });
    await loadLiveParams();
    const plan = {
      charge_temp: 200, tp: { t: 90, bt: 95 }, yellow: { t: 300, bt: 150 }, first_crack: { t: 480, bt: 196 }, drop: { t: 600, bt: 226 },
      ops: [
        { t: 0, power: 70, airflow: 40, note: '', power_adjust: 0, airflow_adjust: 0, drum_adjust: 0 },
        { t: 120, power: 55, airflow: 50, note: '', power_adjust: 0, airflow_adjust: 0, drum_adjust: 0 },
      ],
      rationale: [], watch: [], source: 'rules', applied: [],
    };
    const alerts = roastAlerts({ phase: 'roasting', plan, t: 95, bt: 100, events: [], autoFollow: false }, new Set());
    expect(alerts.map((a) => a.key)).toEqual(['soon:1']);
  });
});
