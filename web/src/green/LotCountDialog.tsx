// Counting one green lot (what the scale says is left) or adding and taking grams.
import { backendApi } from '../api';
import type { Lot } from '../api/types';
import { markText, translate } from '../i18n';
import { lotLabel } from '../stock';
import { KG_COUNT, type CountMode } from '../stock/count';
import { CountDialog } from '../stock/CountDialog';

const REASONS = [markText('寄样'), markText('试烘'), markText('损耗'), markText('卖生豆'), markText('补录')];

export interface LotCountDialogProps {
  lot: Lot | null;
  onClose(): void;
  onSaved(): void;
}

export function LotCountDialog({ lot, onClose, onSaved }: LotCountDialogProps) {
  if (!lot) return null;
  const save = async (mode: CountMode, grams: number, note: string) => {
    if (mode === 'count') await backendApi.countLot(lot.id, grams, note);
    else await backendApi.adjustLot(lot.id, grams, note);
  };
  return (
    <CountDialog
      lot={lot}
      title={translate('盘点 / 调整：{0}', lotLabel(lot))}
      unit={KG_COUNT}
      adjustable
      reasons={REASONS}
      save={save}
      onClose={onClose}
      onSaved={onSaved}
    />
  );
}
