// The sentences of stock alerts, lot labels and move kinds. Built around a
// translate function so the texts follow the page's language.
import type { BeanStock, StockAlert, StockMoveKind } from '../api/types';
import { markText } from '../i18n';
import { gramsText } from './weights';

type Translate = (text: string, ...values: unknown[]) => string;

export interface LabelledLot {
  label?: string | null;
  received_on?: string | null;
}

export const STOCK_MOVE_KIND_TEXTS: Readonly<Record<StockMoveKind, string>> = {
  opening: markText('期初库存'),
  receive: markText('入库'),
  roast: markText('烘焙'),
  adjust: markText('调整'),
  count: markText('盘点'),
  close: markText('归档'),
  undo: markText('撤销'),
};

export type AlertBean = Pick<BeanStock, 'batch_g' | 'low_stock_g'> & { lots: (LabelledLot & { id: string })[] };

export function stockTexts(translate: Translate) {
  const lotLabel = (lot: LabelledLot): string =>
    lot.label ? lot.label : translate('{0} 到货', lot.received_on ?? '');

  const moveKindName = (kind: StockMoveKind | string): string =>
    Object.hasOwn(STOCK_MOVE_KIND_TEXTS, kind) ? translate(STOCK_MOVE_KIND_TEXTS[kind as StockMoveKind]) : kind;

  const stockAlertText = (alert: StockAlert, bean: AlertBean): string => {
    switch (alert.kind) {
      case 'out':
        return bean.batch_g != null && bean.batch_g > 0
          ? translate('只剩 {0}，不够烘一锅（{1}）', gramsText(alert.value), gramsText(bean.batch_g))
          : translate('库存已经用完');
      case 'low':
        return translate('只剩 {0}，低于提醒线 {1}', gramsText(alert.value), gramsText(bean.low_stock_g));
      case 'soon':
        return translate('按最近 30 天的用量，大约 {0} 周后用完', alert.value.toFixed(1));
      case 'old': {
        const lot = bean.lots.find((l) => l.id === alert.lot_id);
        return translate(
          '批次「{0}」到货已经 {1} 天，留意新鲜度，先烘它',
          lot ? lotLabel(lot) : '',
          Math.round(alert.value),
        );
      }
    }
  };

  return { lotLabel, moveKindName, stockAlertText };
}
