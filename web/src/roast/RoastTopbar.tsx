// The right side of the page's top bar: sound, simulator options,
// connection light and phase tag.
import { MutedOutlined, SoundOutlined } from '@ant-design/icons';
import { Button, Segmented, Switch, Tag, Tooltip } from 'antd';
import type { Snapshot } from '../api/types';
import { PHASE_TEXT } from '../shared/phaseText';
import { translate, translateMessage } from '../i18n';
import { useAppStore } from '../store';
import { LinkLight } from './LinkLight';
import type { RoastActions } from './useRoastActions';

const SPEEDS = [1, 2, 4, 8, 16] as const;

function SoundToggle({ actions }: { actions: RoastActions }) {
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

function SimulatorOptions({ roast, actions }: { roast: Snapshot; actions: RoastActions }) {
  const { speed, auto_follow: follow, auto_mark: autoMark } = roast;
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
            disabled={!roast.ctx.plan}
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

export function RoastTopbarRight({ roast, actions }: { roast: Snapshot; actions: RoastActions }) {
  const isSim = roast.device.kind === 'sim';
  return (
    <div className="right">
      <SoundToggle actions={actions} />
      {isSim && <SimulatorOptions roast={roast} actions={actions} />}
      {!isSim && <LinkLight />}
      <Tag color={tagColor(roast.phase)} className="roast-phase-tag">
        {translate(PHASE_TEXT[roast.phase])} · {translateMessage(roast.device.name)}
      </Tag>
    </div>
  );
}
