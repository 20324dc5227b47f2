// The bean list, the chosen bean's detail and the shown plan's drift. Every
// re-read is latest-wins: a slow reply to an older question is dropped.
import { useCallback, useEffect, useState } from 'react';
import { backendApi, earlyReads } from '../api';
import type { Bean, BeanDetail, FlavorStyle, PlanDrift } from '../api/types';
import { useLatestSource } from '../api/useLatest';
import { appStore, useAppStore } from '../store';
import { BEANS_READ, beanToShow, detailRead, driftRead } from './planStart';

export interface Target {
  batch: number;
  style: FlavorStyle;
  notes: string;
}

export function usePlanData(onDetail: (detail: BeanDetail) => void) {
  const beanId = useAppStore((s) => s.beanId);
  const setBean = useAppStore((s) => s.setBean);
  const [beans, setBeans] = useState<Bean[]>([]);
  const [detail, setDetail] = useState<BeanDetail | null>(null);
  const listReads = useLatestSource();
  const detailReads = useLatestSource();

  // `read` gives the list: the start-up's read when the page opens, a new
  // one after that.
  const takeBeans = useCallback(
    async (read: () => Promise<Bean[]>): Promise<Bean[] | null> => {
      const reply = await listReads.run(read);
      if (reply.stale) return null;
      setBeans(reply.value);
      return reply.value;
    },
    [listReads],
  );
  /** Reads the bean list; a failure rejects, for the action that asked. */
  const reloadBeans = useCallback(() => takeBeans(() => backendApi.listBeans()), [takeBeans]);

  const takeDetail = useCallback(
    async (read: () => Promise<BeanDetail>): Promise<void> => {
      const reply = await detailReads.run(read);
      if (reply.stale) return;
      setDetail(reply.value);
      onDetail(reply.value);
    },
    [detailReads, onDetail],
  );
  const reloadDetail = useCallback((id: string) => takeDetail(() => backendApi.beanDetail(id)), [takeDetail]);

  // On opening: the list, and a bean chosen from it; the start-up may have
  // read both already.
  useEffect(() => {
    takeBeans(() => earlyReads.take(BEANS_READ, () => backendApi.listBeans())).then(
      (list) => {
        if (!list) return;
        // Read at reply time, so a bean chosen meanwhile is respected.
        const chosen = appStore.getState().beanId;
        const shown = beanToShow(list, chosen);
        if (shown !== chosen) setBean(shown);
      },
      () => {},
    );
  }, [takeBeans, setBean]);

  useEffect(() => {
    if (!beanId) {
      detailReads.cancel();
      setDetail(null);
      return;
    }
    takeDetail(() => earlyReads.take(detailRead(beanId), () => backendApi.beanDetail(beanId))).catch(() => {});
  }, [beanId, takeDetail, detailReads]);

  // A detail of another bean may still be held while the new one loads.
  const current = detail && detail.bean.id === beanId ? detail : null;
  return { beanId, beans, detail: current, reloadBeans, reloadDetail };
}

export function usePlanDrift(planId: string | null) {
  const [drift, setDrift] = useState<PlanDrift | null>(null);
  const reads = useLatestSource();
  useEffect(() => {
    setDrift(null);
    if (!planId) {
      reads.cancel();
      return;
    }
    reads.run(() => earlyReads.take(driftRead(planId), () => backendApi.planDrift(planId))).then(
      (reply) => {
        if (!reply.stale) setDrift(reply.value);
      },
      () => setDrift(null),
    );
  }, [planId, reads]);
  return drift && drift.plan_id === planId ? drift : null;
}
