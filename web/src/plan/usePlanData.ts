// The bean list, the chosen bean's detail and the shown plan's drift. Every
// re-read is latest-wins: a slow reply to an older question is dropped.
import { useCallback, useEffect, useState } from 'react';
import { backendApi } from '../api';
import type { Bean, BeanDetail, FlavorStyle, PlanDrift } from '../api/types';
import { useLatestSource } from '../api/useLatest';
import { appStore, useAppStore } from '../store';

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

  /** Reads the bean list; a failure rejects, for the action that asked. */
  const reloadBeans = useCallback(async (): Promise<Bean[] | null> => {
    const reply = await listReads.run(() => backendApi.listBeans());
    if (reply.stale) return null;
    setBeans(reply.value);
    return reply.value;
  }, [listReads]);

  const reloadDetail = useCallback(
    async (id: string): Promise<void> => {
      const reply = await detailReads.run(() => backendApi.beanDetail(id));
      if (reply.stale) return;
      setDetail(reply.value);
      onDetail(reply.value);
    },
    [detailReads, onDetail],
  );

  // On opening: the list, and a bean chosen from it.
  useEffect(() => {
    reloadBeans().then(
      (list) => {
        if (!list) return;
        // Read at reply time, so a bean chosen meanwhile is respected.
        const chosen = appStore.getState().beanId;
        if (list.length === 0) {
          if (chosen !== null) setBean(null);
        } else if (!chosen || !list.some((b) => b.id === chosen)) {
          setBean(list[0].id);
        }
      },
      () => {},
    );
  }, [reloadBeans, setBean]);

  useEffect(() => {
    if (!beanId) {
      detailReads.cancel();
      setDetail(null);
      return;
    }
    reloadDetail(beanId).catch(() => {});
  }, [beanId, reloadDetail, detailReads]);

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
    reads.run(() => backendApi.planDrift(planId)).then(
      (reply) => {
        if (!reply.stale) setDrift(reply.value);
      },
      () => setDrift(null),
    );
  }, [planId, reads]);
  return drift && drift.plan_id === planId ? drift : null;
}
