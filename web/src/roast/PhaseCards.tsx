// The right column's cards for each phase: charge, mark and drop, done.
import { CheckCircleOutlined, CheckOutlined } from '@ant-design/icons';
import { memo } from 'react';
import { Button, Popconfirm } from 'antd';
import type { Snapshot } from '../api/types';
import { eventKindLabels, formatClock, formatDelta, formatTemp, formatTempShort, tempSuffix } from '../format';
import { translate } from '../i18n';
import { useAppStore } from '../store';
import type { RoastActions } from './useRoastActions';
import { chargeGap, chargeReadiness, development, eventAt } from './view';

interface CardProps {
  roast: Snapshot;
  actions: RoastActions;
}

function Readiness({ roast }: { roast: Snapshot }) {
  const gap = chargeGap(roast.reading?.bt, roast.ctx.plan);
  const state = chargeReadiness(gap);
  if (state === null || gap === null) return null;
  if (state === 'ready') {
    return (
      <div className="hint ok">
        <CheckOutlined /> {translate('已到入豆温，可以入豆。')}
      </div>
    );
  }
  const text = state === 'short' ? '还差 {0}{1}，等豆温稳定在目标附近再入豆。' : '比目标高 {0}{1}，等降到目标附近再入豆。';
  return <div className="hint info">{translate(text, formatDelta(Math.abs(gap)), tempSuffix)}</div>;
}

export function ChargeCard({ roast, actions }: CardProps) {
  const plan = roast.ctx.plan;
  return (
    <div className="card">
      <div className="card-h">
        <h2>{translate('入豆')}</h2>
        <span className="sub">
          {plan ? translate('目标 {0}', formatTemp(plan.charge_temp, 0)) : translate('自由烘焙')}
        </span>
      </div>
      <div className="card-b roast-card-stack">
        <Readiness roast={roast} />
        <Button type="primary" size="large" block loading={actions.busy} onClick={actions.chargeChecked}>
          {translate('入豆')} <span className="kbd">{translate('空格')}</span>
        </Button>
        {roast.device.kind === 'sim' && (
          <div className="small muted">
            {translate('模拟器会自动预热到入豆温。可以用右上角的倍速加快整锅过程。')}
          </div>
        )}
      </div>
    </div>
  );
}

const MARKS: ReadonlyArray<{ kind: 'yellow' | 'first_crack'; key: string }> = [
  { kind: 'yellow', key: 'Y' },
  { kind: 'first_crack', key: 'F' },
];

function MarkButton({ roast, actions, kind, keyCap }: CardProps & { kind: 'yellow' | 'first_crack'; keyCap: string }) {
  const name = eventKindLabels[kind];
  const event = eventAt(roast.events, kind);
  const plan = roast.ctx.plan;
  let line = '';
  if (event) {
    line = `${formatClock(event.t)} · ${formatTempShort(event.bt)}${event.auto ? translate(' · 自动') : ''}`;
  } else if (plan) {
    line = translate('方案 {0}', formatClock(kind === 'yellow' ? plan.yellow.t : plan.first_crack.t));
  }
  return (
    <Button
      type={event ? 'default' : 'primary'}
      ghost={!event}
      disabled={!!event}
      aria-label={translate('标记{0}', name)}
      onClick={() => actions.mark(kind)}
    >
      <span>
        {name} <span className="kbd">{keyCap}</span>
      </span>
      <span className="fig" title={line || undefined}>
        {line || '\u00a0'}
      </span>
    </Button>
  );
}

// The drop button and abandon link hold confirms; memoised so that a confirm
// opened once does not re-render on every tick.
const DropButton = memo(function DropButton({ drop, planT, planBt }: { drop(): void; planT?: number; planBt?: number }) {
  return (
    <Popconfirm
      title={translate('确认出豆？')}
      description={translate('出豆后数据会保存，进入复盘。')}
      okText={translate('出豆')}
      cancelText={translate('再等等')}
      okButtonProps={{ danger: true }}
      onConfirm={drop}
    >
      <Button type="primary" danger block size="large" className="roast-drop">
        <span>
          {translate('出豆')} <span className="kbd">D</span>
        </span>
        {planT != null && planBt != null && (
          <span className="small">
            {translate('方案')} {formatClock(planT)} · {formatTempShort(planBt)}
          </span>
        )}
      </Button>
    </Popconfirm>
  );
});

export function MarkCard({ roast, actions }: CardProps) {
  const plan = roast.ctx.plan;
  const marked = MARKS.filter((m) => eventAt(roast.events, m.kind));
  return (
    <div className="card">
      {/* The undo links sit in the head's line, which they do not make
          taller: a mark made moves nothing below it. */}
      <div className="card-h roast-card-h">
        <h2>{translate('标记事件')}</h2>
        {marked.length > 0 && (
          <span className="right small muted roast-undo">
            {translate('撤销：')}
            {marked.map((m) => (
              <Button key={m.kind} type="link" size="small" onClick={() => actions.unmark(m.kind)}>
                {eventKindLabels[m.kind]}
              </Button>
            ))}
          </span>
        )}
      </div>
      <div className="card-b roast-card-stack">
        <div className="events">
          {MARKS.map((m) => (
            <MarkButton key={m.kind} roast={roast} actions={actions} kind={m.kind} keyCap={m.key} />
          ))}
        </div>
        <DropButton drop={actions.drop} planT={plan?.drop.t} planBt={plan?.drop.bt} />
      </div>
    </div>
  );
}

export function DoneCard({ roast, actions }: CardProps) {
  const openReview = useAppStore((s) => s.openReview);
  const dev = development(roast.t, roast.events);
  const savedId = roast.saved_roast_id;
  const devText = dev
    ? ' · ' + translate('发展 {0} · DTR {1}%', formatClock(dev.dev), dev.dtr.toFixed(1))
    : translate(' · 没有标记一爆');
  return (
    <div className="card">
      <div className="card-h">
        <h2>
          <CheckCircleOutlined className="text-ok" /> {translate('已出豆')}
        </h2>
      </div>
      <div className="card-b roast-card-stack">
        <div>
          {translate('总时长')} {formatClock(roast.t)}
          {devText}
          {translate('。数据已保存。')}
        </div>
        <Button type="primary" block disabled={!savedId} onClick={() => savedId && openReview(savedId)}>
          {translate('去复盘和杯测')}
        </Button>
        <Button block loading={actions.busy} onClick={actions.roastAgain}>
          {translate('同一方案再烘一锅')}
        </Button>
      </div>
    </div>
  );
}

export const AbandonButton = memo(function AbandonButton({ abort }: { abort(): void }) {
  return (
    <Popconfirm
      title={translate('放弃这一锅？')}
      description={translate('这一锅的数据不会保存。')}
      okText={translate('放弃')}
      cancelText={translate('继续烘')}
      okButtonProps={{ danger: true }}
      onConfirm={abort}
    >
      <Button type="text" danger size="small" className="roast-abandon">
        {translate('放弃这一锅')}
      </Button>
    </Popconfirm>
  );
});
