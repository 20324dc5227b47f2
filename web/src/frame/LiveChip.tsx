// The live roast in one glance at the foot of the side bar; opens the roast page.
import type { KeyboardEvent } from 'react';
import type { Phase } from '../api/types';
import { formatClock, formatTempShort } from '../format';
import { translate, translateMessage } from '../i18n';
import { PHASE_TEXT } from '../shared/phaseText';
import { useAppStore } from '../store';

function dotClass(phase: Phase): string {
  if (phase === 'roasting') return 'dot hot';
  if (phase === 'preheat') return 'dot on';
  return 'dot';
}

export function LiveChip() {
  const roast = useAppStore((s) => s.roast);
  const setPage = useAppStore((s) => s.setPage);
  if (!roast) return null;
  const open = () => setPage('roast');
  const onKey = (e: KeyboardEvent) => {
    if (e.key === 'Enter') open();
  };
  const bt = roast.reading?.bt;
  return (
    <div className="live-chip" role="button" tabIndex={0} onClick={open} onKeyDown={onKey}>
      <div className="live-chip-line">
        <span className={dotClass(roast.phase)} />
        <span>{translate(PHASE_TEXT[roast.phase])}</span>
        <span> · </span>
        <span className="live-chip-device" title={translateMessage(roast.device.name)}>
          {translateMessage(roast.device.name)}
        </span>
      </div>
      <div className="num">
        <b>{bt == null ? '--' : formatTempShort(bt)}</b> {translate('豆温')}
        {roast.phase === 'roasting' && <> · {formatClock(roast.t)}</>}
      </div>
    </div>
  );
}
