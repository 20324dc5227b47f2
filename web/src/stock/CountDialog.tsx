// Counting one lot of either stock: the weighed amount beside the books, a
// reason, and for green coffee also grams added or taken with reasons to pick.
import { useEffect, useState } from 'react';
import { InputNumber, Segmented, Tag } from 'antd';
import { translate } from '../i18n';
import { countChange, type CountMode, type CountUnit } from './count';
import { CountRow, ReasonInput, StockDialog } from './StockDialog';

export interface CountDialogProps {
  /** The lot counted; none: the dialog is closed. A new lot starts afresh. */
  lot: { id: string; left_g: number } | null;
  title: string;
  unit: CountUnit;
  /** Offers adding and taking beside the count. */
  adjustable?: boolean;
  /** Reasons offered as tags (untranslated). */
  reasons?: readonly string[];
  /** Saves the count (grams left) or the adjustment (grams added, negative taken). */
  save(mode: CountMode, grams: number, note: string): Promise<void>;
  onClose(): void;
  onSaved(): void;
}

export function CountDialog({ lot, title, unit, adjustable = false, reasons = [], save, onClose, onSaved }: CountDialogProps) {
  const [mode, setMode] = useState<CountMode>('count');
  const [entered, setEntered] = useState<number | null>(null);
  const [note, setNote] = useState('');

  useEffect(() => {
    if (!lot) return;
    setMode('count');
    setEntered(unit.fromGrams(lot.left_g));
    setNote('');
  }, [lot, unit]);

  if (!lot) return null;
  const change = countChange(mode, entered, lot.left_g, unit);

  const switchMode = (next: CountMode) => {
    setMode(next);
    setEntered(next === 'count' ? unit.fromGrams(lot.left_g) : null);
  };

  const onSave = async () => {
    if (entered == null) return;
    await save(mode, unit.toGrams(entered), note);
    onSaved();
  };

  const counting = mode === 'count';
  return (
    <StockDialog title={title} okText={translate('记下')} okDisabled={!change} onSave={onSave} onClose={onClose}>
      <div className="count-dialog">
        {adjustable && (
          <Segmented
            value={mode}
            onChange={(v) => switchMode(v as CountMode)}
            options={[
              { value: 'count', label: translate('称过，还剩') },
              { value: 'adjust', label: translate('加 / 减') },
            ]}
          />
        )}
        <CountRow
          leftG={lot.left_g}
          change={change}
          input={
            <InputNumber
              autoFocus
              step={unit.step}
              precision={unit.precision}
              min={counting ? 0 : undefined}
              suffix={unit.suffix}
              aria-label={translate(counting ? unit.countLabel : (unit.adjustLabel ?? unit.countLabel))}
              value={entered}
              onChange={setEntered}
            />
          }
        />
        {!counting && <p className="small muted">{translate('减少填负数，例如寄出 200 g 样品填 -0.2。')}</p>}
        {reasons.length > 0 && (
          <div>
            {reasons.map((reason) => (
              <Tag.CheckableTag
                key={reason}
                checked={note === translate(reason)}
                onChange={(on) => setNote(on ? translate(reason) : '')}
              >
                {translate(reason)}
              </Tag.CheckableTag>
            ))}
          </div>
        )}
        <ReasonInput value={note} onChange={setNote} />
      </div>
    </StockDialog>
  );
}
