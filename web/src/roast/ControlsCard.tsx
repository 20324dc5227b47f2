// Power, airflow and drum: dial readouts, step buttons, sliders, and the
// plan's next step with its countdown.
import { memo, useState, type ReactNode } from 'react';
import { MinusOutlined, PlusOutlined } from '@ant-design/icons';
import { Button, Slider } from 'antd';
import type { PlanOp, Snapshot } from '../api/types';
import {
  controlBalance,
  controlScale,
  controlStep,
  drumScale,
  formatClock,
  formatControl,
  formatDrum,
  fromDialValue,
  isPlainPercent,
  toDialValue,
} from '../format';
import { markText, translate, translateMessage } from '../i18n';
import { sliderStep, type Control } from './dial';
import type { RoastActions } from './useRoastActions';
import { useStepPress } from './useStepPress';
import { planSteps } from './view';

interface StepperProps {
  name: string;
  step: number;
  keys?: readonly [string, string];
  value: string;
  onStep(dir: 1 | -1): void;
  slider: ReactNode;
}

// One control: name and value, − slider + with their key caps.
function Stepper({ name, step, keys, value, onStep, slider }: StepperProps) {
  return (
    <div className="roast-ctl">
      <div className="ctl-head">
        <span>
          {name}
          {keys && (
            <span className="roast-keys">
              <span className="kbd">{keys[0]}</span> <span className="kbd">{keys[1]}</span>
            </span>
          )}
        </span>
        <b className="v num">{value}</b>
      </div>
      <div className="roast-ctl-row">
        <Button
          size="small"
          icon={<MinusOutlined />}
          aria-label={translate('{0}减 {1}', name, step)}
          onClick={() => onStep(-1)}
        />
        {slider}
        <Button
          size="small"
          icon={<PlusOutlined />}
          aria-label={translate('{0}加 {1}', name, step)}
          onClick={() => onStep(1)}
        />
      </div>
    </div>
  );
}

const CONTROLS: ReadonlyArray<{ control: Control; name: string; keys: readonly [string, string] }> = [
  { control: 'power', name: markText('火力'), keys: ['↓', '↑'] },
  { control: 'airflow', name: markText('风门'), keys: ['←', '→'] },
];

// The sliders are memoised: a handle's tooltip, once shown, must not
// re-render with every tick.
const ControlSlider = memo(function ControlSlider({
  control,
  percent,
  setControl,
}: {
  control: Control;
  percent: number;
  setControl(control: Control, percent: number): void;
}) {
  // While dragging the slider shows its own value; the change is sent once, on release.
  const [dragging, setDragging] = useState<number | null>(null);
  const scale = controlScale(control);
  const balance = controlBalance(control);
  const suffix = isPlainPercent(scale) ? '%' : ` ${scale.unit}`;
  return (
    <Slider
      className="roast-slider"
      min={0}
      max={scale.max}
      step={sliderStep(scale.max)}
      value={dragging ?? toDialValue(control, percent)}
      marks={balance !== null ? { [balance]: translate('平衡') } : undefined}
      tooltip={{ formatter: (v) => `${v}${suffix}` }}
      onChange={(v: number) => setDragging(v)}
      onChangeComplete={(v: number) => {
        setDragging(null);
        setControl(control, fromDialValue(control, v));
      }}
    />
  );
});

const DrumSlider = memo(function DrumSlider({ value, onSet }: { value: number | null; onSet(v: number): void }) {
  const [dragging, setDragging] = useState<number | null>(null);
  const drum = drumScale();
  return (
    <Slider
      className="roast-slider"
      min={0}
      max={drum.max}
      step={drum.step}
      value={dragging ?? value ?? drum.usual}
      onChange={(v: number) => setDragging(v)}
      onChangeComplete={(v: number) => {
        setDragging(null);
        onSet(v);
      }}
    />
  );
});

interface NextStepProps {
  ops: readonly PlanOp[];
  /** The step to show, or null once the plan has none left. */
  next: number | null;
  t: number;
  dropT: number;
  actions: RoastActions;
}

// The countdown and its button share the head's line, so the step's
// settings and note have the box's whole width. The box keeps one height
// and its place from its first step past the plan's last to the drop:
// each line stays one line, a long one cut short with its title holding it
// whole, a step without a note keeps the note's line, and once no step is
// left the box says so in the same lines.
function NextStep({ ops, next, t, dropT, actions }: NextStepProps) {
  const drumOn = drumScale().enabled;
  const step = useStepPress(next);
  // The step the button applies is looked up at the press, not when the
  // box was drawn: a box redrawn with the following step under a pointer
  // already on its way still applies the one the roaster read.
  const apply = () => {
    const pressed = step.press();
    const op = pressed === null ? undefined : ops[pressed];
    if (!op) return;
    actions.setControls({ power: op.power, airflow: op.airflow });
    if (drumOn && op.drum != null) actions.setDrum(op.drum);
  };
  const op = next === null ? undefined : ops[next];
  const head = op ? translate('下一步 · {0}', formatClock(op.t)) : translate('方案没有下一步了');
  const settings = op
    ? translate('火力 {0} · 风门 {1}', formatControl('power', op.power), formatControl('airflow', op.airflow)) +
      (drumOn && op.drum != null ? translate(' · 转速 {0}', formatDrum(op.drum)) : '')
    : translate('方案出豆 {0}', formatClock(dropT));
  const note = op ? translateMessage(op.note) : '';
  return (
    <div className={op ? 'next-op roast-next' : 'next-op roast-next done'}>
      <div className="roast-next-head">
        <span className="small muted roast-line" title={head}>
          {head}
        </span>
        <span className="roast-next-right">
          <span className="cd">{op ? formatClock(op.t - t) : '--:--'}</span>
          <Button size="small" disabled={!step.armed} onClick={apply}>
            {translate('现在照做')}
          </Button>
        </span>
      </div>
      <div className="roast-line" title={settings}>
        {settings}
      </div>
      <div className="roast-line small muted" title={note || undefined}>
        {note || '\u00a0'}
      </div>
    </div>
  );
}

export function ControlsCard({ roast, actions }: { roast: Snapshot; actions: RoastActions }) {
  const drum = drumScale();
  const plan = roast.ctx.plan;
  const ops = plan?.ops ?? [];
  const { next } = planSteps(ops, roast.t);
  const sub = translate(roast.device.controls_machine ? '直接控制机器' : '记录你手动调的值');
  return (
    <div className="card">
      <div className="card-h roast-card-h">
        <h2>{translate(drum.enabled ? '火力、风门与转速' : '火力与风门')}</h2>
        <span className="sub" title={sub}>
          {sub}
        </span>
      </div>
      <div className="card-b roast-card-stack">
        {CONTROLS.map(({ control, name, keys }) => (
          <Stepper
            key={control}
            name={translate(name)}
            step={controlStep(control)}
            keys={keys}
            value={formatControl(control, roast[control])}
            onStep={(dir) => actions.nudge(control, dir)}
            slider={
<ControlSlider control={control} percent={roast[control]} setControl={actions.setControl} />
            }
          />
        ))}
        {drum.enabled && (
          <Stepper
            name={translate('转速')}
            step={drum.step}
            value={formatDrum(roast.drum)}
            onStep={(dir) => actions.nudgeDrum(dir)}
            slider={<DrumSlider value={roast.drum} onSet={actions.setDrum} />}
          />
        )}
        {/* A roast by a plan keeps the box from its charge to its drop. */}
        {roast.phase === 'roasting' && roast.t != null && plan && ops.length > 0 && (
          <NextStep ops={ops} next={next} t={roast.t} dropT={plan.drop.t} actions={actions} />
        )}
      </div>
    </div>
  );
}
