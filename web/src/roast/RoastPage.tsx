// The live roast page: preheat, charge, marks, controls, drop, and on to
// the review. Everything shown comes from the store's snapshot; the page
// only sends commands and hands their replies to the store.
import { memo, useMemo, useRef, useState } from 'react';
import type { Snapshot } from '../api/types';
import { ChartLegend, planCurve, RoastChart } from '../charts';
import { translate } from '../i18n';
import { liveHint, type HintResult } from '../live';
import { useAppStore } from '../store';
import { TopbarSlot } from '../shared/TopbarSlot';
import { ControlsCard } from './ControlsCard';
import { IdleView } from './IdleView';
import { AbandonButton, ChargeCard, DoneCard, MarkCard } from './PhaseCards';
import { PlanStepsCard } from './PlanStepsCard';
import { Readouts } from './Readouts';
import { ReferencePicker } from './ReferencePicker';
import { RoastTopbarRight, type TopbarActions } from './RoastTopbar';
import { RoastAlertStack } from './RoastAlertStack';
import { useRoastActions, type RoastActions } from './useRoastActions';
import { useHeaderFacts, useReferenceRoast } from './useRoastContext';
import { useRoastKeys } from './useRoastKeys';
import { headerText } from './view';
import { useLiveChartHeight } from './useLiveChartHeight';
import './roast.css';

function ChartCard({ roast, hint, roasting }: { roast: Snapshot; hint: HintResult; roasting: boolean }) {
  const reference = useReferenceRoast();
  const chartBox = useRef<HTMLDivElement>(null);
  const chartHeight = useLiveChartHeight(chartBox);
  const showEt = roast.device.has_et;
  const plan = roast.ctx.plan;
  return (
    <div className="stack roast-chart">
      <div className="card">
        <div className="card-h roast-chart-h">
          <ChartLegend showEt={showEt} plan={plan != null} />
          <div className="right">
            <ReferencePicker reference={reference} beanId={roast.ctx.bean_id} />
          </div>
        </div>
        <div className="card-b" ref={chartBox}>
          <RoastChart
            height={chartHeight}
            samples={roast.samples}
            events={roast.events}
            plan={plan}
            reference={reference?.samples ?? null}
            showEt={showEt}
            ariaLabel={translate('实时烘焙曲线')}
          />
        </div>
      </div>
      {/* One line, whatever the text: a hint that wrapped would end below a laptop's window. */}
      {roasting && hint.hint && (
        <div className={`hint roast-hint roast-line ${hint.hint.level}`} role="status" aria-live="polite" title={hint.hint.text}>
          {hint.hint.text}
        </div>
      )}
    </div>
  );
}

function SideColumn({ roast, actions }: { roast: Snapshot; actions: RoastActions }) {
  const { phase } = roast;
  const running = phase === 'preheat' || phase === 'roasting';
  return (
    <div className="stack roast-side">
      {phase === 'preheat' && <ChargeCard roast={roast} actions={actions} />}
      {phase === 'roasting' && <MarkCard roast={roast} actions={actions} />}
      {phase === 'done' && <DoneCard roast={roast} actions={actions} />}
      {running && <ControlsCard roast={roast} actions={actions} />}
      {running && <AbandonButton abort={actions.abort} />}
      {phase === 'roasting' && !roast.ctx.plan && (
        <div className="small muted">
          {translate('自由烘焙没有方案对照，复盘时 AI 校准需要方案，可以手动添加校准项。')}
        </div>
      )}
    </div>
  );
}

function LiveView({ roast, actions }: { roast: Snapshot; actions: RoastActions }) {
  const plan = roast.ctx.plan;
  const curve = useMemo(() => (plan ? planCurve(plan) : null), [plan]);
  const hint = useMemo(() => liveHint(plan, curve, roast.samples, roast.events), [plan, curve, roast.samples, roast.events]);
  const roasting = roast.phase === 'roasting';
  return (
    <div className="stack roast-live">
      <RoastAlertStack roast={roast} actions={actions} />
      {/* The cards a roaster works with run down the side from the top,
          beside the readouts, so that they show whole in a window 720 px
          high; the plan's steps have a column of their own between the
          chart and the controls where the window is wide enough. */}
      <div className={plan ? 'roast-grid with-plan' : 'roast-grid'}>
        <Readouts roast={roast} hint={hint} />
        <ChartCard roast={roast} hint={hint} roasting={roasting} />
        {plan && <PlanStepsCard roast={roast} />}
        <SideColumn roast={roast} actions={actions} />
      </div>
    </div>
  );
}

const HeaderContext = memo(function HeaderContext() {
  const planId = useAppStore((s) => s.roast?.ctx.plan_id);
  const beanId = useAppStore((s) => s.roast?.ctx.bean_id);
  const batchG = useAppStore((s) => s.roast?.ctx.batch_g);
  const phase = useAppStore((s) => s.roast?.phase ?? 'idle');
  const facts = useHeaderFacts(planId, beanId);
  const text = headerText(facts, phase, batchG);
  return text ? (
    <span className="ctx" title={text}>
      {text}
    </span>
  ) : null;
});

function RoastBody({ actions }: { actions: RoastActions }) {
  const roast = useAppStore((s) => s.roast);
  if (!roast) return null;
  return roast.phase === 'idle' ? <IdleView roast={roast} actions={actions} /> : <LiveView roast={roast} actions={actions} />;
}

// The page itself follows only whether there is a snapshot: the ticks
// re-render the body, never the top bar.
export function RoastPage() {
  const hasRoast = useAppStore((s) => s.roast != null);
  const actions = useRoastActions();
  const { toggleSound, setOptions } = actions;
  const topbarActions: TopbarActions = useMemo(() => ({ toggleSound, setOptions }), [toggleSound, setOptions]);
  useRoastKeys(actions);
  const [root, setRoot] = useState<HTMLDivElement | null>(null);
  return (
    <div ref={setRoot} className="roast-page">
      {hasRoast && (
        <>
          <TopbarSlot anchor={root} fallback="topbar roast-topbar-inline">
            <HeaderContext />
            <RoastTopbarRight actions={topbarActions} />
          </TopbarSlot>
          <RoastBody actions={actions} />
        </>
      )}
    </div>
  );
}
