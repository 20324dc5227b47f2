// The plan page: choose a bean, set the next roast's target, have a plan
// made, browse and edit its versions, and start the roast with it.
import { ClockCircleOutlined, PlayCircleOutlined } from '@ant-design/icons';
import { App, Button } from 'antd';
import { useCallback, useEffect, useMemo, useState } from 'react';
import { backendApi, newRequestId } from '../api';
import type { Bean, BeanDetail, BeanInfo, GeneratePlanReq, Plan, PlanRecord } from '../api/types';
import { Sparkle } from '../advisor/Sparkle';
import { BeanEditor } from '../beans';
import { formatDateTime } from '../format';
import { translate, translateMessage } from '../i18n';
import { appStore, readStorage, useAppStore, writeStorage } from '../store';
import { planChecks } from './checks';
import { ControlsCard } from './ControlsCard';
import { addDismissed, DRIFT_SEEN_KEY, driftKey, readDismissed } from './drift';
import { DriftWarning } from './DriftWarning';
import { shownRecord } from './facts';
import { BeanCard } from './BeanCard';
import { PlanCard } from './PlanCard';
import { TargetCard, type Generation } from './TargetCard';
import { TopbarSlot } from '../shared/TopbarSlot';
import { usePlanData, usePlanDrift, type Target } from './usePlanData';
import { VersionsCard } from './VersionsCard';
import './plan.css';

const DEFAULT_BATCH_G = 600;

interface WorkingCopy {
  recordId: string;
  plan: Plan;
}

interface EditorState {
  open: boolean;
  bean: Bean | null;
}

function EmptyPlan({ hasBean }: { hasBean: boolean }) {
  return (
    <div className="card">
      <div className="card-b empty">
        <h3>{translate(hasBean ? '这支豆还没有方案' : '先选一支豆子')}</h3>
        <div className="muted">
          {translate(
            hasBean
              ? '设好批量和风格，点「AI 生成方案」。没有 API key 也可以先用规则方案。'
              : '左边新建或选择豆子。',
          )}
        </div>
      </div>
    </div>
  );
}

function RationaleCard({ plan }: { plan: Plan }) {
  const rationale = plan.rationale ?? [];
  const watch = plan.watch ?? [];
  if (rationale.length === 0 && watch.length === 0) return null;
  return (
    <div className="card">
      <div className="card-h">
        <span className="ai-chip">
          <Sparkle />
        </span>
        <h2>{translate('方案依据')}</h2>
      </div>
      <div className="card-b">
        <ul className="list">
          {rationale.map((item, i) => (
            <li key={i}>{translateMessage(item)}</li>
          ))}
        </ul>
        {watch.length > 0 && (
          <>
            <div className="section-label" style={{ marginTop: 10 }}>
              {translate('烘焙时盯住')}
            </div>
            <ul className="list">
              {watch.map((item, i) => (
                <li key={i}>{translateMessage(item)}</li>
              ))}
            </ul>
          </>
        )}
      </div>
    </div>
  );
}

export function PlanPage() {
  const { message, modal } = App.useApp();
  const info = useAppStore((s) => s.info);
  const planId = useAppStore((s) => s.planId);
  const setBean = useAppStore((s) => s.setBean);
  const setPlan = useAppStore((s) => s.setPlan);
  const [root, setRoot] = useState<HTMLDivElement | null>(null);

  const [target, setTarget] = useState<Target>(() => ({
    batch: appStore.getState().info?.machine.default_batch_g ?? DEFAULT_BATCH_G,
    style: 'balanced',
    notes: '',
  }));
  const takeNewestTarget = useCallback((detail: BeanDetail) => {
    const newest = detail.plans[0];
    if (newest) setTarget({ batch: newest.batch_g, style: newest.flavor.style, notes: newest.flavor.notes });
  }, []);

  const { beanId, beans, detail, reloadBeans, reloadDetail } = usePlanData(takeNewestTarget);
  const [editor, setEditor] = useState<EditorState>({ open: false, bean: null });
  const [generation, setGeneration] = useState<Generation | null>(null);
  const [working, setWorking] = useState<WorkingCopy | null>(null);
  const [dismissed, setDismissed] = useState<string[]>(() => readDismissed(readStorage(DRIFT_SEEN_KEY)));

  const record = detail ? shownRecord(detail.plans, planId) : null;
  // A working copy belongs to the record it was started on; showing another drops it.
  const copy = working && record && working.recordId === record.id ? working : null;
  const plan = copy?.plan ?? record?.plan ?? null;
  const checks = useMemo(() => (copy ? planChecks(translate, copy.plan) : []), [copy]);
  const drift = usePlanDrift(record?.id ?? null);
  const recordId = record?.id ?? null;
  useEffect(() => {
    setWorking((held) => (held && held.recordId !== recordId ? null : held));
  }, [recordId]);

  const bean = detail?.bean ?? null;
  const currency = info?.prefs.currency || '¥';

  const reloadQuietly = () => {
    if (beanId) reloadDetail(beanId).catch(() => {});
  };

  const openKeyDialog = () => {
    const note = info?.key.note ? translateMessage(info.key.note) : '';
    modal.confirm({
      title: translate('还没有拿到 AI 网关的 key'),
      content: translate('{0}到「设置」里可以重新获取，或者手动填一个。也可以先用规则方案试烘。', note),
      okText: translate('去设置'),
      cancelText: translate('取消'),
      onOk: () => appStore.getState().openSettings('ai'),
    });
  };

  const generate = async (mode: 'ai' | 'rules', revise: PlanRecord | null = null) => {
    if (!bean) return;
    if (mode === 'ai' && !info?.has_api_key) {
      openKeyDialog();
      return;
    }
    const requestId = newRequestId();
    setGeneration({ id: requestId, mode });
    const req: GeneratePlanReq = revise
      ? { bean_id: bean.id, flavor: revise.flavor, batch_g: revise.batch_g, mode, request_id: requestId, revise: revise.id }
      : {
          bean_id: bean.id,
          flavor: { style: target.style, notes: target.notes },
          batch_g: target.batch,
          mode,
          request_id: requestId,
        };
    try {
      const made = await backendApi.generatePlan(req);
      // Another bean chosen meanwhile keeps its own detail and version.
      if (appStore.getState().beanId === bean.id) {
        await reloadDetail(bean.id);
        setPlan(made.id);
      }
      const note = made.note ? translate('：{0}', translateMessage(made.note)) : '';
      message.success(translate('方案 v{0} 已生成{1}', made.version, note));
    } catch (error) {
      modal.error({
        title: translate(mode === 'ai' ? 'AI 方案没有生成成功' : '生成失败'),
        content: (error as Error).message,
      });
    } finally {
      setGeneration(null);
    }
  };

  const saveEdit = async () => {
    if (!record || !copy || !bean) return;
    try {
      await backendApi.savePlan(record.id, copy.plan);
      await reloadDetail(bean.id);
      setWorking(null);
      message.success(translate('方案已保存'));
    } catch (error) {
      message.error((error as Error).message);
    }
  };

  const startRoast = async () => {
    if (!record) return;
    const store = appStore.getState();
    if (store.roast?.phase === 'roasting') {
      message.warning(translate('正在烘焙中，先出豆或放弃这一锅'));
      store.setPage('roast');
      return;
    }
    try {
      store.setRoast(await backendApi.roastPreheat(record.id, null, null));
      await store.refreshRoast();
      store.setPage('roast');
    } catch (error) {
      message.error((error as Error).message);
    }
  };

  const saveBean = async (beanInfo: BeanInfo) => {
    const edited = editor.bean;
    try {
      const saved = await backendApi.saveBean(edited?.id ?? null, beanInfo);
      setEditor((state) => ({ ...state, open: false }));
      await reloadBeans();
      if (appStore.getState().beanId !== saved.id) setBean(saved.id);
      if (edited) await reloadDetail(saved.id);
      message.success(translate('已保存'));
    } catch (error) {
      message.error((error as Error).message);
      throw error;
    }
  };

  const dismissDrift = () => {
    if (!drift) return;
    const next = addDismissed(dismissed, driftKey(drift));
    setDismissed(next);
    writeStorage(DRIFT_SEEN_KEY, JSON.stringify(next));
  };

  const showDrift =
    drift != null && record != null && drift.plan_id === record.id && !copy && !generation && !dismissed.includes(driftKey(drift));
  const newestRoast = detail?.roasts[0];

  return (
    <div ref={setRoot}>
      <TopbarSlot anchor={root}>
        {bean && (
          <span className="ctx">
            {bean.info.name}
            {record && translate(' · 方案 v{0}', record.version)}
          </span>
        )}
        {record && (
          <div className="right">
            <Button type="primary" icon={<PlayCircleOutlined />} disabled={copy != null} onClick={() => void startRoast()}>
              {translate('按这个方案开始烘焙')}
            </Button>
          </div>
        )}
      </TopbarSlot>
      <div className="grid-2 plan-grid">
        <div className="stack">
          <BeanCard
            beans={beans}
            beanId={beanId}
            detail={detail}
            batch={target.batch}
            currency={currency}
            onChoose={(id) => setBean(id)}
            onEdit={(edited) => setEditor({ open: true, bean: edited })}
            onRowSaved={reloadQuietly}
          />
          <TargetCard
            info={info}
            target={target}
            onTarget={setTarget}
            hasBean={bean != null}
            hasPlan={(detail?.plans.length ?? 0) > 0}
            generation={generation}
            onGenerate={(mode) => void generate(mode)}
          />
          {detail && (
            <VersionsCard
              plans={detail.plans}
              roasts={detail.roasts}
              shown={record}
              onShow={(id) => setPlan(id)}
            />
          )}
        </div>
        <div className="stack">
          {record && plan ? (
            <>
              {showDrift && (
                <DriftWarning drift={drift} onRevise={() => void generate('ai', record)} onDismiss={dismissDrift} />
              )}
              <PlanCard
                record={record}
                plan={plan}
                editing={copy != null}
                checks={checks}
                onStartEdit={() => setWorking({ recordId: record.id, plan: structuredClone(record.plan) })}
                onDiscard={() => setWorking(null)}
                onSave={() => void saveEdit()}
                onEdit={(next) => setWorking({ recordId: record.id, plan: next })}
              />
              <ControlsCard
                plan={plan}
                editing={copy != null}
                machineName={info?.machine.name ?? ''}
                onEdit={(next) => setWorking({ recordId: record.id, plan: next })}
              />
              <RationaleCard plan={plan} />
              {newestRoast && (
                <div className="small muted">
                  <ClockCircleOutlined style={{ marginRight: 6 }} />
                  {translate('最近一锅 #{0}，{1}', newestRoast.number, formatDateTime(newestRoast.created_at))}
                </div>
              )}
            </>
          ) : (
            <EmptyPlan hasBean={bean != null} />
          )}
        </div>
      </div>
      <BeanEditor
        open={editor.open}
        bean={editor.bean}
        onCancel={() => setEditor((state) => ({ ...state, open: false }))}
        onSave={saveBean}
      />
    </div>
  );
}
