import { InputNumber } from 'antd';
import type { Plan, PlanOp } from '../api/types';
import {
  controlScale,
  controlStep,
  controlUnit,
  drumScale,
  formatClock,
  fromDialValue,
  isPlainPercent,
  toDialValue,
} from '../format';
import { PercentControlsHint } from '../format/PercentControlsHint';
import { isMissing, roundTo } from '../format/numbers';
import { translate, translateMessage } from '../i18n';
import { TimeInput } from './TimeInput';

export interface ControlsCardProps {
  plan: Plan;
  editing: boolean;
  machineName: string;
  onEdit: (plan: Plan) => void;
}

type Control = 'power' | 'airflow';

const MINUS = '\u2212';

// The back end leaves a zero adjustment out.
const adjustment = (value: number | null | undefined): number => (isMissing(value) ? 0 : value);

function dialText(kind: Control, percent: number): string {
  return `${toDialValue(kind, percent)}${isPlainPercent(controlScale(kind)) ? '%' : ''}`;
}

function adjustText(kind: Control, change: number): string {
  return `${change > 0 ? '+' : MINUS}${toDialValue(kind, Math.abs(change))}`;
}

function ControlView({ kind, value, adjust }: { kind: Control; value: number; adjust: number }) {
  return (
    <span className="num">
      {dialText(kind, value)}
      {adjust !== 0 && <span className="adj" style={{ marginLeft: 4 }}>{adjustText(kind, adjust)}</span>}
    </span>
  );
}

function DrumView({ op }: { op: PlanOp }) {
  if (op.drum == null) return <span className="muted">--</span>;
  const drumAdjust = adjustment(op.drum_adjust);
  return (
    <span className="num">
      {op.drum}
      {drumAdjust !== 0 && (
        <span className="adj" style={{ marginLeft: 4 }}>
          {`${drumAdjust > 0 ? '+' : MINUS}${roundTo(Math.abs(drumAdjust), 2)}`}
        </span>
      )}
    </span>
  );
}

function ControlField({ kind, label, value, onChange }: {
  kind: Control;
  label: string;
  value: number;
  onChange: (percent: number) => void;
}) {
  return (
    <InputNumber
      size="small"
      aria-label={label}
      min={0}
      max={controlScale(kind).max}
      step={controlStep(kind)}
      value={toDialValue(kind, value)}
      style={{ width: 90 }}
      onChange={(dial) => {
        // An emptied field keeps the old setting.
        if (typeof dial === 'number') onChange(fromDialValue(kind, dial));
      }}
    />
  );
}

function title(text: string, kind: Control): string {
  const unit = controlUnit(kind);
  return unit === '%' ? translate(text) : `${translate(text)} ${unit}`;
}

export function ControlsCard({ plan, editing, machineName, onEdit }: ControlsCardProps) {
  const drum = drumScale();
  const withDrum = drum.enabled;
  const setOp = (index: number, op: PlanOp) =>
    onEdit({ ...plan, ops: plan.ops.map((o, i) => (i === index ? op : o)) });
  const adjusted = plan.ops.some((op) => adjustment(op.power_adjust) !== 0 || adjustment(op.airflow_adjust) !== 0);

  return (
    <div className="card">
      <div className="card-h">
        <h2>{translate(withDrum ? '火力、风门与转速' : '火力与风门')}</h2>
        <span className="sub">{translateMessage(machineName)}</span>
      </div>
      <div className="card-b">
        <PercentControlsHint />
        <table className="ops plan-ops">
          <thead>
            <tr>
              <th>{translate('时间')}</th>
              <th>{title('火力', 'power')}</th>
              <th>{title('风门', 'airflow')}</th>
              {withDrum && <th>{translate('转速')}</th>}
              <th>{translate('说明')}</th>
            </tr>
          </thead>
          <tbody>
            {plan.ops.map((op, i) => {
              const step = i + 1;
              return editing ? (
                <tr key={i}>
                  <td>
                    <TimeInput
                      ariaLabel={translate('第 {0} 步时间', step)}
                      value={op.t}
                      onChange={(t) => setOp(i, { ...op, t })}
                    />
                  </td>
                  <td>
                    <ControlField
                      kind="power"
                      label={translate('第 {0} 步火力', step)}
                      value={op.power}
                      onChange={(power) => setOp(i, { ...op, power })}
                    />
                  </td>
                  <td>
                    <ControlField
                      kind="airflow"
                      label={translate('第 {0} 步风门', step)}
                      value={op.airflow}
                      onChange={(airflow) => setOp(i, { ...op, airflow })}
                    />
                  </td>
                  {withDrum && (
                    <td>
                      <InputNumber
                        size="small"
                        aria-label={translate('第 {0} 步转速', step)}
                        min={0}
                        max={drum.max}
                        step={drum.step}
                        value={op.drum ?? null}
                        style={{ width: 80 }}
                        onChange={(value) => setOp(i, { ...op, drum: typeof value === 'number' ? value : null })}
                      />
                    </td>
                  )}
                  <td className="muted small">{translateMessage(op.note)}</td>
                </tr>
              ) : (
                <tr key={i}>
                  <td className="num">{formatClock(op.t)}</td>
                  <td>
                    <ControlView kind="power" value={op.power} adjust={adjustment(op.power_adjust)} />
                  </td>
                  <td>
                    <ControlView kind="airflow" value={op.airflow} adjust={adjustment(op.airflow_adjust)} />
                  </td>
                  {withDrum && (
                    <td>
                      <DrumView op={op} />
                    </td>
                  )}
                  <td className="muted small">{translateMessage(op.note)}</td>
                </tr>
              );
            })}
          </tbody>
        </table>
        {adjusted && (
          <div className="small muted" style={{ marginTop: 6 }}>
            {translate('紫色数字是校准叠加上去的部分。')}
          </div>
        )}
      </div>
    </div>
  );
}
