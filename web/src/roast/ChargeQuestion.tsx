// The question before an early charge. It reads the bean temperature as it
// stands, not as it stood when the question opened: the beans go on heating
// while it waits. Each part follows the store as a text, so the dialog
// renders again only when what it says changes.
import { formatDelta, tempSuffix } from '../format';
import { translate } from '../i18n';
import { useAppStore, type AppState } from '../store';
import { chargeGap, chargeNeedsConfirm, chargeReadiness } from './view';

export function chargeQuestionTitle(gap: number): string {
  const state = chargeReadiness(gap);
  if (state === 'ready') return translate('已到入豆温，可以入豆。');
  if (state === 'above') return translate('比目标高 {0}{1}，等降到目标附近再入豆。', formatDelta(gap), tempSuffix);
  return translate('豆温还差 {0}{1} 到入豆温', formatDelta(-gap, 0), tempSuffix);
}

const currentGap = (asked: number) => (s: AppState) =>
  chargeGap(s.roast?.reading?.bt, s.roast?.ctx.plan) ?? asked;

export function ChargeQuestionTitle({ asked }: { asked: number }) {
  return <>{useAppStore((s) => chargeQuestionTitle(currentGap(asked)(s)))}</>;
}

export function ChargeQuestionText({ asked }: { asked: number }) {
  const early = useAppStore((s) => chargeNeedsConfirm(currentGap(asked)(s)));
  return early ? <>{translate('现在入豆，前段会比方案慢，复盘时偏差会很大。确定现在入豆？')}</> : null;
}
