// Counting one lot (what the scale says is left) or adding and taking grams.
import { useEffect, useState } from 'react';
import { App, Input, InputNumber, Modal, Segmented, Tag } from 'antd';
import { backendApi } from '../api';
import { errorText } from '../shared/stockPage';
import type { Lot } from '../api/types';
import { markText, translate } from '../i18n';
import { gramsFromKg, gramsText, kgFromGrams, lotLabel, signedGramsText } from '../stock';
import { countChange, type CountMode } from './greenView';

const REASONS = [markText('寄样'), markText('试烘'), markText('损耗'), markText('卖生豆'), markText('补录')];

export interface LotCountDialogProps {
  lot: Lot | null;
  onClose(): void;
  onSaved(): void;
}

export function LotCountDialog({ lot, onClose, onSaved }: LotCountDialogProps) {
  const { message } = App.useApp();
  const [mode, setMode] = useState<CountMode>('count');
  const [kg, setKg] = useState<number | null>(null);
  const [note, setNote] = useState('');
  const [busy, setBusy] = useState(false);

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
    setBusy(true);
    try {
      if (mode === 'count') await backendApi.countLot(lot.id, gramsFromKg(kg), note);
      else await backendApi.adjustLot(lot.id, gramsFromKg(kg), note);
      onSaved();
    } catch (e) {
      void message.error(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  return (
    <Modal
      open
      title={translate('盘点 / 调整：{0}', lotLabel(lot))}
      okText={translate('记下')}
      cancelText={translate('取消')}
      okButtonProps={{ disabled: !change }}
      confirmLoading={busy}
      onOk={() => void save()}
      onCancel={onClose}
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
        <div className="count-row">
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
          <span className="small muted">
            {translate('账上 {0}', gramsText(lot.left_g))}
            {change ? (
              <>
                {' · '}
                <b>{signedGramsText(change)}</b>
              </>
            ) : null}
          </span>
        </div>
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
        <Input
          placeholder={translate('原因，可不填')}
          aria-label={translate('原因')}
          value={note}
          onChange={(e) => setNote(e.target.value)}
        />
      </div>
    </Modal>
  );
}
