// The connection light of a real roaster: ok, slow or lost, redrawn with
// every tick so the seconds count up.
import { Tooltip } from 'antd';
import { translate, translateMessage } from '../i18n';
import { useAppStore } from '../store';
import { linkState, lostSeconds } from './view';

export function LinkLight() {
  const linkAge = useAppStore((s) => s.linkAge);
  const error = useAppStore((s) => s.lastError);
  const lostSince = useAppStore((s) => s.lostSince);
  // Each tick replaces the snapshot: that is the redraw.
  useAppStore((s) => s.roast);

  const state = linkState(linkAge, error);
  let text: string;
  let tip: string;
  if (state === 'ok') {
    text = translate('信号正常');
    tip = translate('机器每隔一两秒回一次温度。');
  } else if (state === 'slow') {
    text = translate('{0} 秒没有新读数', Math.round(linkAge ?? 0));
    tip = translate('机器回得慢了，蓝牙常见。一直这样就换 USB 线。');
  } else {
    const seconds = lostSeconds(lostSince, Date.now());
    text = seconds === null ? translate('没有读数') : translate('断线 {0} 秒', seconds);
    const reason = error ? translateMessage(error) + translate('。') : '';
    tip = reason + translate('App 会自己重连，计时不停，断掉的那段在曲线和复盘里会标出来。');
  }
  return (
    <Tooltip title={tip}>
      <span className={`link-light ${state}`} role="status" aria-live="polite">
        <i className="dot" />
        {text}
      </span>
    </Tooltip>
  );
}
