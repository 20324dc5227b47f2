import { Button, InputNumber, Tag } from 'antd';
import type { Plan, PlanRecord, Point } from '../api/types';
import { ChartLegend, RoastChart } from '../charts';
import { flavorStyleLabels, formatClock, modelName, fromDisplayTemp, tempInputStep, tempSuffix, toDisplayTemp } from '../format';
import { roundTo } from '../format/numbers';
import { markText, translate, translateMessage } from '../i18n';
import { phaseLine } from './facts';
import { TimeInput } from './TimeInput';

export interface PlanCardProps {
  record: PlanRecord;
  plan: Plan;
  editing: boolean;
  checks: string[];
  onStartEdit: () => void;
  onDiscard: () => void;
  onSave: () => void;
  onEdit: (plan: Plan) => void;
}

type Milestone = 'tp' | 'yellow' | 'first_crack' | 'drop';

const MILESTONES: readonly [Milestone, string][] = [
  ['tp', markText('回温点')],
  ['yellow', markText('转黄')],
  ['first_crack', markText('一爆')],
  ['drop', markText('出豆')],
];

const NO_EVENTS: never[] = [];

const shownTemp = (celsius: number) => roundTo(toDisplayTemp(celsius), 1);

function SourceTags({ record, plan }: { record: PlanRecord; plan: Plan }) {
  return (
    <>
      {plan.source === 'ai' && <Tag color="purple">{`AI · ${modelName(plan.model)}`}</Tag>}
      {plan.source === 'rules' && <Tag>{translate('规则')}</Tag>}
      {plan.source === 'calibrated' && <Tag color="orange">{translate('已叠加校准')}</Tag>}
      {record.note.includes('人工修改') && <Tag color="blue">{translate('人工修改')}</Tag>}
    </>
  );
}

function TempField({ label, value, min, max, step, onChange }: {
  label: string;
  value: number;
  min: number;
  max: number;
  step: number;
  onChange: (celsius: number) => void;
}) {
  return (
    <InputNumber
      size="small"
      aria-label={label}
      value={shownTemp(value)}
      min={roundTo(toDisplayTemp(min), 1)}
      max={roundTo(toDisplayTemp(max), 1)}
      step={step}
      suffix={tempSuffix}
      style={{ width: 110 }}
      onChange={(shown) => {
        // An emptied field keeps the old temperature.
        if (typeof shown === 'number') onChange(fromDisplayTemp(shown));
      }}
    />
  );
}

function KeyPoints({ plan, editing, onEdit }: { plan: Plan; editing: boolean; onEdit: (plan: Plan) => void }) {
  const setPoint = (key: Milestone, point: Point) => onEdit({ ...plan, [key]: point });
  return (
    <div className="keypoints">
      <div className="keypoint">
        <div className="k">{translate('入豆')}</div>
        {editing ? (
          <TempField
            label={translate('入豆温')}
            value={plan.charge_temp}
            min={150}
            max={260}
            step={tempInputStep(1)}
            onChange={(charge_temp) => onEdit({ ...plan, charge_temp })}
          />
        ) : (
          <div className="v num">{`${shownTemp(plan.charge_temp).toFixed(1)}${tempSuffix}`}</div>
        )}
      </div>
      {MILESTONES.map(([key, name]) => {
        const point = plan[key];
        return (
          <div className="keypoint" key={key}>
            <div className="k">{translate(name)}</div>
            {editing ? (
              <div style={{ display: 'flex', flexDirection: 'column', gap: 4 }}>
                <TimeInput
                  ariaLabel={translate('{0}时间', translate(name))}
                  value={point.t}
                  onChange={(t) => setPoint(key, { ...point, t })}
                />
                <TempField
                  label={translate('{0}温度', translate(name))}
                  value={point.bt}
                  min={50}
                  max={260}
                  step={tempInputStep(0.5)}
                  onChange={(bt) => setPoint(key, { ...point, bt })}
                />
              </div>
            ) : (
              <div className="v num">
                {formatClock(point.t)} <span className="muted small">{`${shownTemp(point.bt).toFixed(1)}°`}</span>
              </div>
            )}
          </div>
        );
      })}
    </div>
  );
}

export function PlanCard({ record, plan, editing, checks, onStartEdit, onDiscard, onSave, onEdit }: PlanCardProps) {
  return (
    <div className="card">
      <div className="card-h">
        <h2>{translate('方案 v{0}', record.version)}</h2>
        <SourceTags record={record} plan={plan} />
        <span className="sub">
          {flavorStyleLabels[record.flavor.style] ?? record.flavor.style} · {record.batch_g} g
        </span>
        <span className="right" style={{ display: 'flex', gap: 8 }}>
          {editing ? (
            <>
              <Button size="small" onClick={onDiscard}>
                {translate('放弃修改')}
              </Button>
              <Button size="small" type="primary" disabled={checks.length > 0} onClick={onSave}>
                {translate('保存修改')}
              </Button>
            </>
          ) : (
            <Button size="small" onClick={onStartEdit}>
              {translate('修改')}
            </Button>
          )}
        </span>
      </div>
      <div className="card-b">
        {(plan.applied ?? []).length > 0 && (
          <div style={{ marginBottom: 10 }}>
            <span className="small muted">{translate('已叠加：')}</span>
            {(plan.applied ?? []).map((entry, i) => (
              <Tag key={i} color={entry.includes('本机') ? 'purple' : 'orange'}>
                {translateMessage(entry)}
              </Tag>
            ))}
          </div>
        )}
        <KeyPoints plan={plan} editing={editing} onEdit={onEdit} />
        <div className="small muted" style={{ marginTop: 8 }}>
          {phaseLine(translate, plan)}
        </div>
        {checks.length > 0 && (
          <div className="small" style={{ color: 'var(--bad)', marginTop: 6 }} role="alert">
            {checks.join(translate('；'))}
          </div>
        )}
        <div style={{ marginTop: 12 }}>
          <ChartLegend showEt={false} plan={false} />
          <RoastChart
            samples={NO_EVENTS}
            events={NO_EVENTS}
            plan={plan}
            planOnly
            height={260}
            showEt={false}
            ariaLabel={translate('方案参考曲线')}
          />
        </div>
      </div>
    </div>
  );
}
