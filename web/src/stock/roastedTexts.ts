// The labels and sentences of roasted coffee: uses, brews, move kinds, lot
// freshness, lot labels and alerts. Built around a translate function so the
// texts follow the page's language.
import type { Brew, RoastedAlert, RoastedLot, TakeReason } from '../api/types';
import { markText } from '../i18n';
import { gramsText } from './weights';

type Translate = (text: string, ...values: unknown[]) => string;

export const TAKE_REASONS: readonly TakeReason[] = ['self', 'sold', 'sample', 'cupping', 'waste'];

const USE_TEXTS: Readonly<Record<TakeReason, string>> = {
  self: markText('自己喝'),
  sold: markText('卖出'),
  sample: markText('送样'),
  cupping: markText('杯测'),
  waste: markText('报废'),
};

const BREW_TEXTS: Readonly<Record<Brew, string>> = { filter: markText('手冲'), espresso: markText('意式') };

const MOVE_TEXTS: Readonly<Record<string, string>> = {
  roast: markText('烘焙入库'),
  reweigh: markText('重新称重'),
  out: markText('出库'),
  count: markText('盘点'),
  undo: markText('撤销'),
};

export type LotStatus = RoastedLot['status'];

const STATUS_TEXTS: Readonly<Record<LotStatus, { label: string; color: string }>> = {
  resting: { label: markText('养豆中'), color: 'blue' },
  peak: { label: markText('最佳赏味'), color: 'green' },
  late: { label: markText('快过期'), color: 'orange' },
  expired: { label: markText('已过期'), color: 'red' },
};

/** Anything that names a roasted lot: a lot or a move. */
export interface RoastedLotRef {
  roast_number: number | null;
  roasted_at: string;
}

type Freshness = Pick<RoastedLot, 'status' | 'ready_in' | 'days_left'>;

const twoDigits = (n: number) => String(n).padStart(2, '0');

/** The local month and day of a timestamp, as 03-07. */
export function roastDateText(at: string): string {
  const when = new Date(at);
  if (Number.isNaN(when.getTime())) return at;
  return `${twoDigits(when.getMonth() + 1)}-${twoDigits(when.getDate())}`;
}

export function roastedLotLabel(lot: RoastedLotRef): string {
  const date = roastDateText(lot.roasted_at);
  return lot.roast_number != null ? `#${lot.roast_number} · ${date}` : date;
}

export function shortLotMark(lot: RoastedLotRef): string {
  return lot.roast_number != null ? `#${lot.roast_number}` : roastDateText(lot.roasted_at);
}

export function statusColor(status: LotStatus): string {
  return STATUS_TEXTS[status]?.color ?? 'default';
}

export function roastedTexts(translate: Translate) {
  const reasonLabel = (reason: string): string =>
    Object.hasOwn(USE_TEXTS, reason) ? translate(USE_TEXTS[reason as TakeReason]) : reason;
  const brewLabel = (brew: string): string =>
    Object.hasOwn(BREW_TEXTS, brew) ? translate(BREW_TEXTS[brew as Brew]) : brew;
  const roastedMoveName = (kind: string): string => (Object.hasOwn(MOVE_TEXTS, kind) ? translate(MOVE_TEXTS[kind]) : kind);
  const statusLabel = (status: LotStatus): string =>
    Object.hasOwn(STATUS_TEXTS, status) ? translate(STATUS_TEXTS[status].label) : status;

  const statusLong = (lot: Freshness): string => {
    const left = lot.days_left ?? 0;
    switch (lot.status) {
      case 'resting':
        return translate('养豆中，还差 {0} 天', lot.ready_in ?? 0);
      case 'peak':
        return translate('最佳赏味，还剩 {0} 天', left);
      case 'late':
        return translate('快过期，还剩 {0} 天', left);
      case 'expired':
        return left === 0 ? translate('今天过赏味期') : translate('已过赏味期 {0} 天', -left);
    }
  };

  const statusShort = (lot: Freshness): string => {
    const left = lot.days_left ?? 0;
    switch (lot.status) {
      case 'resting':
        return translate('还差 {0} 天养好', lot.ready_in ?? 0);
      case 'peak':
      case 'late':
        return translate('还剩 {0} 天', left);
      case 'expired':
        return left === 0 ? translate('今天到期') : translate('过了 {0} 天', -left);
    }
  };

  const roastedAlertText = (
    alert: RoastedAlert,
    bean: { min_g: number | null; lots: readonly (RoastedLotRef & { id: string })[] },
  ): string => {
    const lot = bean.lots.find((l) => l.id === alert.lot_id);
    const mark = lot ? shortLotMark(lot) : '';
    switch (alert.kind) {
      case 'low':
        return translate('只剩 {0}，低于最低量 {1}，该烘了', gramsText(alert.value), gramsText(bean.min_g));
      case 'late':
        return translate('{0} 还剩 {1} 天就过赏味期，先用它', mark, alert.value);
      case 'expired':
        return translate('{0} 已过赏味期，喝掉、折价或记报废', mark);
    }
  };

  return { reasonLabel, brewLabel, roastedMoveName, statusLabel, statusLong, statusShort, roastedAlertText };
}
