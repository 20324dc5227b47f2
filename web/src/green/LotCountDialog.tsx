// Counting one lot (what the scale says is left) or adding and taking grams.
import { useEffect, useState } from 'react';
import { InputNumber, Segmented, Tag } from 'antd';
import { backendApi } from '../api';
import type { Lot } from '../api/types';
import { markText, translate } from '../i18n';
import { gramsFromKg, kgFromGrams, lotLabel } from '../stock';
import { CountRow, ReasonInput, StockDialog } from '../stock/StockDialog';
import { countChange, type CountMode } from './greenView';

const REASONS = [markText('寄样'), markText('试烘'), markText('损耗'), markText('卖生豆'), markText('补录')];

export interface LotCountDialogProps {
  lot: Lot | null;
  onClose(): void;
  onSaved(): void;
}

export function LotCountDialog({ lot, onClose, onSaved }: LotCountDialogProps) {
  const [mode, setMode] = useState<CountMode>('count');
  const [kg, setKg] = useState<number | null>(null);
  const [note, setNote] = useState('');

  useEffect(() => {
    if (!lot) return;
    setMode('count');
    setKg(kgFromGrams(lot.left_g));
    setNote('');
  }, [lot]);

  if (!lot) return null;
  const change = countChange(mode, kg, lot.left_g);

  const switchMode = (next: CountMode) => {
    setMode(next);
    setKg(next === 'count' ? kgFromGrams(lot.left_g) : null);
  };

  const save = async () => {
    if (kg == null) return;
    if (mode === 'count') await backendApi.countLot(lot.id, gramsFromKg(kg), note);
    else await backendApi.adjustLot(lot.id, gramsFromKg(kg), note);
    onSaved();
  };

  return (
    <StockDialog
      title={translate('盘点 / 调整：{0}', lotLabel(lot))}
      okText={translate('记下')}
      okDisabled={!change}
      onSave={save}
      onClose={onClose}
    >
      <div className="count-dialog">
        <Segmented
          value={mode}
          onChange={(v) => switchMode(v as CountMode)}
          options={[
            { value: 'count', label: translate('称过，还剩') },
            { value: 'adjust', label: translate('加 / 减') },
          ]}
        />
        <CountRow
          leftG={lot.left_g}
          change={change}
          input={
            <InputNumber
              autoFocus
              step={0.1}
              precision={3}
              min={mode === 'count' ? 0 : undefined}
              suffix="kg"
              aria-label={mode === 'count' ? translate('称出来还剩（公斤）') : translate('加减多少（公斤，减填负数）')}
              value={kg}
              onChange={setKg}
            />
          }
        />
        {mode === 'adjust' && (
          <p className="small muted">{translate('减少填负数，例如寄出 200 g 样品填 -0.2。')}</p>
        )}
        <div>
          {REASONS.map((reason) => (
            <Tag.CheckableTag
              key={reason}
              checked={note === translate(reason)}
              onChange={(on) => setNote(on ? translate(reason) : '')}
            >
              {translate(reason)}
            </Tag.CheckableTag>
          ))}
        </div>
        <ReasonInput value={note} onChange={setNote} />
      </div>
    </StockDialog>
  );
}
