// What the calibration card does: edits that save themselves, adding an
// adjustment by hand, asking the AI (after the cupping being edited is
// saved), adopting into the next plan version, and opening that version.
import { useEffect, useRef, useState } from 'react';
import { App } from 'antd';
import { errorText } from '../api';
import { backendApi, newRequestId } from '../api/backendApi';
import type { CalKindInfo, CalProposal, RoastRecord } from '../api/types';
import { translate, translateMessage } from '../i18n';
import { appStore } from '../store';
import { Autosave, type SaveState } from '../shared/autosave';
import { calFormats } from './calFormats';
import { nextPlanOf, withHandChange } from './calModel';

const PROPOSAL_QUIET_MS = 500;

export interface NextPlan {
  id: string;
  version: number;
}

export interface CalibrationCardProps {
  record: RoastRecord;
  cuppingState: SaveState;
  // Saves the cupping being edited now and waits for it.
  saveCupping(): Promise<unknown>;
  proposal: CalProposal | null;
  setProposal(next: CalProposal | null): void;
  nextPlan: NextPlan | null;
  setNextPlan(next: NextPlan | null): void;
  requestId: string | null;
  setRequestId(id: string | null): void;
  kinds: readonly CalKindInfo[];
}

export function useCalibration(props: CalibrationCardProps) {
  const { record, cuppingState, nextPlan, kinds } = props;
  const { message, modal } = App.useApp();
  const [saver] = useState(() => new Autosave<CalProposal, unknown>(PROPOSAL_QUIET_MS, backendApi.saveCalibration));
  const mounted = useRef(true);
  const live = useRef(props);
  live.current = props;

  useEffect(() => {
    mounted.current = true;
    // A scheduled save outlives the card: it still goes to its roast.
    saver.events = { failed: (_target, error) => void message.error(errorText(error)) };
    return () => {
      mounted.current = false;
    };
  }, [saver, message]);

  const kindInfo = (kind: string) => kinds.find((k) => k.kind === kind);

  const edit = (next: CalProposal) => {
    props.setProposal(next);
    if (next.state !== 'adopted') saver.edit(record.id, next);
  };

  const addByHand = (kind: string) => {
    const found = kindInfo(kind);
    if (found) edit(withHandChange(live.current.proposal, found, calFormats));
  };

  // Without a key the AI cannot answer: the roaster is sent to the settings instead.
  const askForKey = (): boolean => {
    const appInfo = appStore.getState().info;
    if (!appInfo || appInfo.has_api_key) return false;
    modal.confirm({
      title: translate('还没有拿到 AI 网关的 key'),
      content: translate(
        '{0}到「设置」里可以重新获取，或者手动填一个。也可以手动添加校准项。',
        translateMessage(appInfo.key.note ?? ''),
      ),
      okText: translate('去设置'),
      cancelText: translate('取消'),
      onOk: () => appStore.getState().openSettings('ai'),
    });
    return true;
  };

  const calibrate = async () => {
    if (askForKey()) return;
    if (cuppingState === 'dirty' || cuppingState === 'saving') {
      try {
        await props.saveCupping();
      } catch {
        return;
      }
    }
    const id = newRequestId();
    props.setRequestId(id);
    try {
      const reply = await backendApi.calibrate(record.id, id);
      if (mounted.current) props.setProposal(reply);
    } catch (error) {
      modal.error({ title: translate('AI 校准没有成功'), content: errorText(error) });
    } finally {
      if (mounted.current) live.current.setRequestId(null);
    }
  };

  const adopt = async () => {
    const held = live.current.proposal;
    if (!held) return;
    // The adoption carries the proposal as it is; no save may follow it.
    saver.cancel();
    try {
      const result = await backendApi.adoptCalibration(record.id, held);
      if (mounted.current) {
        props.setProposal(result.proposal);
        props.setNextPlan(nextPlanOf(result));
      }
      void message.success(translate('已采纳，方案 v{0} 已生成', result.next_plan.version));
    } catch (error) {
      void message.error(errorText(error));
    }
  };

  const openNextPlan = () => {
    if (!nextPlan || !record.bean_id) return;
    const store = appStore.getState();
    store.setBean(record.bean_id);
    store.setPlan(nextPlan.id);
    store.setPage('plan');
  };

  return { kindInfo, edit, addByHand, calibrate, adopt, openNextPlan };
}

export type CalibrationActions = ReturnType<typeof useCalibration>;
