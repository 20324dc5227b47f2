// The plan's steps as a table, the current one highlighted and the earlier
// ones dimmed.
import type { Snapshot } from '../api/types';
import { PercentControlsHint } from '../format/PercentControlsHint';
import { controlUnit, drumScale, formatClock, toDialValue } from '../format';
import { translate, translateMessage } from '../i18n';
import { planSteps } from './view';

function titleWithUnit(title: string, unit: string, plain: string): string {
  const text = translate(title);
  return unit && unit !== plain ? `${text} ${unit}` : text;
}

export function PlanStepsCard({ roast }: { roast: Snapshot }) {
  const plan = roast.ctx.plan;
  if (!plan) return null;
  const drum = drumScale();
  const { current } = planSteps(plan.ops, roast.t);
  const columns = drum.enabled ? '52px 66px 66px 52px minmax(0, 1fr)' : undefined;
  const rowClass = (i: number) => {
    if (current === null) return 'op-row';
    if (i === current) return 'op-row cur';
    return i < current ? 'op-row past' : 'op-row';
  };
  return (
    <div className="card">
      <div className="card-h">
        <h2>{translate('方案操作')}</h2>
      </div>
      <div className="card-b">
        <PercentControlsHint />
        <div className="ops" role="table">
          <div className="op-row head" role="row" style={{ gridTemplateColumns: columns }}>
            <span role="columnheader">{translate('时间')}</span>
            <span role="columnheader">{titleWithUnit('火力', controlUnit('power'), '%')}</span>
            <span role="columnheader">{titleWithUnit('风门', controlUnit('airflow'), '%')}</span>
            {drum.enabled && <span role="columnheader">{titleWithUnit('转速', drum.unit.trim(), '')}</span>}
            <span role="columnheader">{translate('说明')}</span>
          </div>
          {plan.ops.map((op, i) => (
            <div key={i} className={rowClass(i)} role="row" style={{ gridTemplateColumns: columns }}>
              <span role="cell">{formatClock(op.t)}</span>
              <b role="cell">{toDialValue('power', op.power)}</b>
              <b role="cell">{toDialValue('airflow', op.airflow)}</b>
              {drum.enabled && <span role="cell">{op.drum ?? '--'}</span>}
              <span role="cell">{translateMessage(op.note)}</span>
            </div>
          ))}
        </div>
      </div>
    </div>
  );
}
