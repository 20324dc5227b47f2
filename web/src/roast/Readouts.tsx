// The five readout tiles: timer, BT, RoR, ET (or power) and phase.
import type { ReactNode } from 'react';
import type { Snapshot } from '../api/types';
import type { HintResult } from '../live';
import {
  controlUnit,
  drumScale,
  formatClock,
  formatControl,
  formatDelta,
  formatDrum,
  formatSignedDelta,
  formatTempShort,
  tempSuffix,
  toDialValue,
  toDisplayTemp,
} from '../format';
import { markText, translate, translateIn } from '../i18n';
import { development, eventAt, roastStage, type Stage } from './view';

/** Seconds of lead or lag under which the BT line says nothing about it. */
const AHEAD_SHOWN_FROM_S = 3;

const STAGE_TEXT: Record<Stage, string> = {
  preheat: markText('预热'),
  done: markText('已出豆'),
  development: markText('发展'),
  maillard: markText('梅纳'),
  drying: markText('脱水'),
};

interface TileProps {
  label: ReactNode;
  value: ReactNode;
  line: ReactNode;
  className?: string;
}

function Tile({ label, value, line, className }: TileProps) {
  return (
    <div className={className ? `readout ${className}` : 'readout'}>
      <div className="k">{label}</div>
      <div className="v num">{value}</div>
      <div className="s" title={typeof line === 'string' && line ? line : undefined}>
        {line || '\u00a0'}
      </div>
    </div>
  );
}

function Swatch({ color }: { color: string }) {
  return <i className="dot roast-swatch" style={{ background: `var(${color})` }} />;
}

function tempValue(celsius: number | null | undefined): string {
  return celsius == null ? '--' : toDisplayTemp(celsius).toFixed(1);
}

function btLine(roast: Snapshot, hint: HintResult): string {
  const plan = roast.ctx.plan;
  let line = '';
  if (roast.phase === 'preheat' && plan) line = translate('目标入豆 {0}', formatTempShort(plan.charge_temp, 0));
  else if (hint.btDelta !== null) line = translate('方案 {0}°', formatSignedDelta(hint.btDelta));
  const ahead = hint.aheadSec;
  if (ahead !== null && Math.abs(ahead) >= AHEAD_SHOWN_FROM_S) {
    line += translate(' · {0} {1} 秒', translate(ahead > 0 ? '快' : '慢'), Math.round(Math.abs(ahead)));
  }
  return line;
}

function etLine(roast: Snapshot): string {
  const reading = roast.reading;
  if (reading?.dt != null) {
    const probe = reading.it != null ? translate(' · 第 2 路 {0}°', tempValue(reading.it)) : '';
    return translate('炉体 {0}°{1}', tempValue(reading.dt), probe);
  }
  let line = translate('火力 {0} · 风门 {1}', formatControl('power', roast.power), formatControl('airflow', roast.airflow));
  if (drumScale().enabled && roast.drum != null) line += translate(' · 转速 {0}', formatDrum(roast.drum));
  return line;
}

function stageLine(roast: Snapshot): string {
  const dev = development(roast.t, roast.events);
  // The tile's one line holds both figures: English shortens the word.
  if (dev) return translateIn('readout', '发展 {0} · DTR {1}%', formatClock(dev.dev), dev.dtr.toFixed(1));
  const yellow = eventAt(roast.events, 'yellow');
  return yellow ? translate('转黄 {0}', formatClock(yellow.t)) : '';
}

export function Readouts({ roast, hint }: { roast: Snapshot; hint: HintResult }) {
  const plan = roast.ctx.plan;
  const preheat = roast.phase === 'preheat';
  const last = roast.samples.length > 0 ? roast.samples[roast.samples.length - 1] : null;
  const ror = roast.phase === 'roasting' && last?.ror != null ? formatDelta(last.ror) : '--';
  const unit = <span className="small">{tempSuffix}</span>;
  return (
    <div className="readouts">
      <Tile
        className="timer"
        label={translate(preheat ? '预热' : '计时')}
        value={preheat ? '--:--' : formatClock(roast.t)}
        line={plan ? translate('方案出豆 {0}', formatClock(plan.drop.t)) : translate('自由烘焙')}
      />
      <Tile
        label={
          <>
            <Swatch color="--c-bt" /> {translate('豆温 BT')}
          </>
        }
        value={
          <>
            {tempValue(roast.reading?.bt)}
            {unit}
          </>
        }
        line={btLine(roast, hint)}
      />
      <Tile
        label={
          <>
            <Swatch color="--c-ror" /> {translate('RoR {0}/分', tempSuffix)}
          </>
        }
        value={ror}
        line={hint.planRor !== null ? translate('方案 {0}', formatDelta(hint.planRor)) : ''}
      />
      {roast.device.has_et ? (
        <Tile
          label={
            <>
              <Swatch color="--c-et" /> {translate('环境温 ET')}
            </>
          }
          value={
            <>
              {tempValue(roast.reading?.et)}
              {unit}
            </>
          }
          line={etLine(roast)}
        />
      ) : (
        <Tile
          label={translate('火力')}
          value={
            <>
              {toDialValue('power', roast.power)}
              <span className="small">{controlUnit('power')}</span>
            </>
          }
          line={`${translate('风门')} ${formatControl('airflow', roast.airflow)}`}
        />
      )}
      <Tile
        className="stage"
        label={translate('阶段')}
        value={translate(STAGE_TEXT[roastStage(roast.phase, roast.events)])}
        line={stageLine(roast)}
      />
    </div>
  );
}
