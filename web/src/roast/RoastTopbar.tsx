// The right side of the page's top bar: sound, simulator options,
// connection light and phase tag. Each part reads only the few snapshot
// fields it shows, so a tick that changes none of them renders nothing here:
// an open tooltip re-rendered on every tick queues an update of its own each
// time, and at 16 ticks a second that nests past React's update limit.
import { memo } from 'react';
import { MutedOutlined, SoundOutlined } from '@ant-design/icons';
import { Button, Segmented, Switch, Tag, Tooltip } from 'antd';
import type { Snapshot } from '../api/types';
import { PHASE_TEXT } from '../shared/phaseText';
import { translate, translateMessage } from '../i18n';
import { useAppStore } from '../store';
import { LinkLight } from './LinkLight';
import type { RoastActions } from './useRoastActions';

const SPEEDS = [1, 2, 4, 8, 16] as const;

/** The actions of the top bar; the page hands the same object on every render. */
export type TopbarActions = Pick<RoastActions, 'toggleSound' | 'setOptions'>;

function SoundToggle({ actions }: { actions: TopbarActions }) {
  const prefs = useAppStore((s) => s.info?.prefs);
  if (!prefs) return null;
  const on = prefs.sound;
  return (
    <Tooltip
      title={translate(
        on
          ? '声音提醒开着：方案的每一步、快到一爆和出豆、机器断线都会响。点一下关掉。'
          : '声音提醒关着。点一下打开。',
      )}
    >
      <Button
        type="text"
        icon={on ? <SoundOutlined /> : <MutedOutlined />}
        aria-label={translate(on ? '关掉声音提醒' : '打开声音提醒')}
        onClick={actions.toggleSound}
      />
    </Tooltip>
  );
}

function SimulatorOptions({ actions }: { actions: TopbarActions }) {
  const speed = useAppStore((s) => s.roast?.speed ?? 1);
  const follow = useAppStore((s) => s.roast?.auto_follow ?? false);
  const autoMark = useAppStore((s) => s.roast?.auto_mark ?? false);
  const hasPlan = useAppStore((s) => s.roast?.ctx.plan != null);
  return (
    <>
      <Tooltip title={translate('模拟器加速，方便快速试用')}>
        <Segmented
          size="small"
          value={speed}
          options={SPEEDS.map((v) => ({ value: v, label: `${v}×` }))}
          onChange={(v) => actions.setOptions(Number(v), follow, autoMark)}
        />
      </Tooltip>
      <Tooltip title={translate('模拟器按方案自动调火力风门，并在到达出豆温时出豆')}>
        <label className="roast-switch small">
          <Switch
            size="small"
            checked={follow}
            disabled={!hasPlan}
            onChange={(on) => actions.setOptions(speed, on, autoMark)}
          />
          {translate('自动按方案')}
        </label>
      </Tooltip>
      <Tooltip title={translate('模拟器自动标记转黄和一爆')}>
        <label className="roast-switch small">
          <Switch size="small" checked={autoMark} onChange={(on) => actions.setOptions(speed, follow, on)} />
          {translate('自动标记')}
        </label>
      </Tooltip>
    </>
  );
}

function tagColor(phase: Snapshot['phase']): string | undefined {
  if (phase === 'roasting') return 'orange';
  if (phase === 'preheat') return 'green';
  return undefined;
}

export const RoastTopbarRight = memo(function RoastTopbarRight({ actions }: { actions: TopbarActions }) {
  const isSim = useAppStore((s) => s.roast?.device.kind === 'sim');
  const deviceName = useAppStore((s) => s.roast?.device.name ?? '');
  const phase = useAppStore((s) => s.roast?.phase ?? 'idle');
  return (
    <div className="right">
      <SoundToggle actions={actions} />
      {isSim && <SimulatorOptions actions={actions} />}
      {!isSim && <LinkLight />}
      <Tag color={tagColor(phase)} className="roast-phase-tag">
        {translate(PHASE_TEXT[phase])} · {translateMessage(deviceName)}
      </Tag>
    </div>
  );
});
