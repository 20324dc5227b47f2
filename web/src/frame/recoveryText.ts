// What the recovery bar says about the roast the last exit interrupted.
import type { Recovery } from '../api/types';
import { formatClock } from '../format';
import { translate } from '../i18n';

export function recoveryText(recovery: Recovery): string {
  if (recovery.kind === 'resumed') {
    const gap =
      recovery.gap_s >= 1
        ? translate('中间有 {0} 没有数据，计时没有停。', formatClock(recovery.gap_s))
        : translate('数据是连着的。');
    return translate('App 上次在烘焙中途退出了，这一锅已经接着记录。') + gap;
  }
  if (recovery.kind === 'dropped') {
    return translate(
      '上次有一锅出豆后没能存进历史 App 就退出了。这一锅的 {0} 和出豆都还在：可以再存一次，或者放弃。',
      formatClock(recovery.elapsed),
    );
  }
  return translate(
    '上次有一锅没烘完 App 就退出了。记录到的 {0} 已经存进历史，是 #{1}，标着「中断」。',
    formatClock(recovery.elapsed),
    recovery.number,
  );
}
