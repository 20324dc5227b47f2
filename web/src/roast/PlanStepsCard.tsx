// The plan's steps as a table, the current one highlighted and the earlier
// ones dimmed. On the live page it has a column of its own and ends above
// the window's edge: each step is one line (a long note cut short, its
// title holding it whole), and a plan of more steps than fit scrolls within
// the card, which keeps the current step in view.
import { useLayoutEffect, useRef, type RefObject } from 'react';
import type { Snapshot } from '../api/types';
import { PercentControlsHint } from '../format/PercentControlsHint';
import { controlUnit, drumScale, formatClock, toDialValue } from '../format';
import { translate, translateMessage } from '../i18n';
import { usePlanCardHeight } from './useLiveChartHeight';
import { planSteps } from './view';

function titleWithUnit(title: string, unit: string, plain: string): string {
  const text = translate(title);
  return unit && unit !== plain ? `${text} ${unit}` : text;
}

// Scrolls the rows' box, and only it, so the current row shows whole.
function useCurrentRowInView(rows: RefObject<HTMLDivElement | null>, current: number | null) {
  useLayoutEffect(() => {
    const box = rows.current;
    const row = box?.querySelector<HTMLElement>('.op-row.cur');
    if (!box || !row) return;
    const inBox = row.getBoundingClientRect().top - box.getBoundingClientRect().top;
    if (inBox < 0 || inBox + row.offsetHeight > box.clientHeight) box.scrollTop += inBox;
  }, [rows, current]);
}

export function PlanStepsCard({ roast }: { roast: Snapshot }) {
  const card = useRef<HTMLDivElement>(null);
  const rows = useRef<HTMLDivElement>(null);
  const maxHeight = usePlanCardHeight(card);
  const plan = roast.ctx.plan;
  const { current } = planSteps(plan?.ops ?? [], roast.t);
  useCurrentRowInView(rows, current);
  if (!plan) return null;
  const drum = drumScale();
  const columns = drum.enabled ? '38px 44px 44px 40px minmax(0, 1fr)' : undefined;
  const rowClass = (i: number) => {
    if (current === null) return 'op-row';
    if (i === current) return 'op-row cur';
    return i < current ? 'op-row past' : 'op-row';
  };
  return (
    <div className="card roast-plan" ref={card} style={{ maxHeight: maxHeight ?? undefined }}>
      <div className="card-h">
        <h2>{translate('方案操作')}</h2>
      </div>
      <div className="card-b">
        <PercentControlsHint />
        <div className="ops" role="table" ref={rows}>
          <div className="op-row head" role="row" style={{ gridTemplateColumns: columns }}>
            <span role="columnheader">{translate('时间')}</span>
            <span role="columnheader">{titleWithUnit('火力', controlUnit('power'), '%')}</span>
            <span role="columnheader">{titleWithUnit('风门', controlUnit('airflow'), '%')}</span>
            {drum.enabled && <span role="columnheader">{titleWithUnit('转速', drum.unit.trim(), '')}</span>}
            <span role="columnheader">{translate('说明')}</span>
          </div>
          {plan.ops.map((op, i) => {
            const note = translateMessage(op.note);
            return (
              <div key={i} className={rowClass(i)} role="row" style={{ gridTemplateColumns: columns }}>
                <span role="cell">{formatClock(op.t)}</span>
                <b role="cell">{toDialValue('power', op.power)}</b>
                <b role="cell">{toDialValue('airflow', op.airflow)}</b>
                {drum.enabled && <span role="cell">{op.drum ?? '--'}</span>}
                <span role="cell" className="roast-line" title={note || undefined}>
                  {note}
                </span>
              </div>
            );
          })}
        </div>
      </div>
    </div>
  );
}
