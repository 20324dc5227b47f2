// The review page's state: the roast list and the beans, and the roast shown
// with its cupping (saved as it is edited) and its calibration.
import { useCallback, useEffect, useRef, useState } from 'react';
import { App } from 'antd';
import { errorText } from '../api';
import { backendApi } from '../api/backendApi';
import type { Bean, CalKindInfo, CalProposal, Cupping, RoastRecord, RoastRow } from '../api/types';
import { useLatestSource } from '../api/useLatest';
import type { NextPlan } from '../calibration/useCalibration';
import { kindsForScale } from '../calibration/calModel';
import { Autosave, type SaveState } from '../shared/autosave';
import { emptyCupping } from './cupping';
import { recordLoader, shownRecord } from './roastSwitch';

const CUPPING_QUIET_MS = 600;

/** The roast list and the beans, newest read wins; both are read again when another roast is asked for. */
export function useLists(reviewRoastId: string | null) {
  const [rows, setRows] = useState<RoastRow[] | null>(null);
  const [beans, setBeans] = useState<Bean[]>([]);
  const rowReads = useLatestSource();
  const beanReads = useLatestSource();
  const readRows = useCallback(async (): Promise<RoastRow[] | null> => {
    try {
      const reply = await rowReads.run(() => backendApi.listRoasts(null));
      if (reply.stale) return null;
      setRows(reply.value);
      return reply.value;
    } catch {
      return null;
    }
  }, [rowReads]);
  const readAll = useCallback(() => {
    void readRows();
    beanReads.run(() => backendApi.listBeans()).then(
      (reply) => !reply.stale && setBeans(reply.value),
      () => {},
    );
  }, [readRows, beanReads]);
  useEffect(() => readAll(), [reviewRoastId, readAll]);
  return { rows, beans, readRows };
}

/** The calibration card's state, started afresh with each roast loaded. */
function useCalibrationState() {
  const [proposal, setProposal] = useState<CalProposal | null>(null);
  const [requestId, setRequestId] = useState<string | null>(null);
  const [nextPlan, setNextPlan] = useState<NextPlan | null>(null);
  const [kinds, setKinds] = useState<CalKindInfo[]>([]);
  const state = { proposal, setProposal, requestId, setRequestId, nextPlan, setNextPlan, kinds };
  return { state, setKinds };
}

/**
 * The roast `currentId` names (undefined: the list is not read yet; null: no
 * roast), loaded with its cupping and calibration; `readRows` reads the list
 * again after a change that shows in it.
 */
export function useReviewedRoast(currentId: string | null | undefined, readRows: () => Promise<unknown>) {
  const { message } = App.useApp();
  const [record, setRecord] = useState<RoastRecord | null>(null);
  const [cupping, setCupping] = useState<Cupping>(emptyCupping);
  const [cuppingState, setCuppingState] = useState<SaveState>('none');
  const calibration = useCalibrationState();
  const { setProposal, setRequestId, setNextPlan } = calibration.state;
  const { setKinds } = calibration;

  const [records] = useState(() => recordLoader((id: string) => backendApi.getRoast(id)));
  const shown = shownRecord(record, currentId);
  const shownId = useRef<string | null>(null);
  shownId.current = shown?.id ?? null;

  // The cupping saves outlive the page: a save waiting when the page is
  // left, or another roast is chosen, still goes to the roast edited.
  const [cuppingSaver] = useState(
    () => new Autosave<Cupping, null>(CUPPING_QUIET_MS, (id, value) => backendApi.saveCupping(id, value)),
  );
  useEffect(() => {
    cuppingSaver.events = {
      state: (target, state) => target === shownId.current && setCuppingState(state),
      failed: (_target, error) => void message.error(errorText(error)),
    };
    return () => {
      cuppingSaver.events = { failed: (_target, error) => void message.error(errorText(error)) };
      records.cancel();
    };
  }, [cuppingSaver, message, records]);

  useEffect(() => {
    if (currentId === undefined) return;
    if (currentId === null) {
      records.cancel();
      setRecord(null);
      return;
    }
    let gone = false;
    records.load(currentId).then((reply) => {
      if (reply.stale || gone) return;
      const loaded = reply.value;
      setRecord(loaded);
      setCupping(loaded.cupping ?? emptyCupping());
      setCuppingState(loaded.cupping ? 'saved' : 'none');
      setProposal(loaded.calibration);
      setRequestId(null);
      setNextPlan(null);
      setKinds([]);
      const nextId = loaded.calibration?.next_plan_id;
      if (nextId) {
        backendApi.getPlan(nextId).then(
          (plan) => !gone && setNextPlan({ id: plan.id, version: plan.version }),
          () => {},
        );
      }
      if (loaded.plan) {
        backendApi.calKinds(loaded.plan).then(
          (list) => !gone && setKinds(kindsForScale(list)),
          () => {},
        );
      }
    }, () => {});
    return () => {
      gone = true;
    };
  }, [currentId, records, setProposal, setRequestId, setNextPlan, setKinds]);

  const onOutcomeSaved = useCallback(
    (reply: RoastRecord) => {
      setRecord((held) => (held && held.id === reply.id ? { ...held, outcome: reply.outcome } : held));
      void readRows();
    },
    [readRows],
  );

  const link = async (beanId: string | null) => {
    if (!shown) return;
    try {
      const reply = await backendApi.linkRoastBean(shown.id, beanId);
      setRecord((held) => (held && held.id === reply.id ? reply : held));
      void readRows();
    } catch (error) {
      void message.error(errorText(error));
    }
  };

  const editCupping = (next: Cupping) => {
    if (!shown) return;
    setCupping(next);
    cuppingSaver.edit(shown.id, next);
  };

  const saveCuppingNow = () => (shown ? cuppingSaver.saveNow(shown.id, cupping) : Promise.resolve(null));

  return {
    shown,
    cupping,
    cuppingState,
    calibration: calibration.state,
    onOutcomeSaved,
    link,
    editCupping,
    saveCuppingNow,
  };
}
