// Taking roasted coffee out, counting a roasted lot, and the default rest
// and best-before days.
import { useEffect, useState } from 'react';
import { App, Button, InputNumber, Select, Tag } from 'antd';
import Input from 'antd/es/input/Input';
import { backendApi } from '../api';
import type { RoastedBean, RoastedDefaults, RoastedLot, TakeReason } from '../api/types';
import { markText, translate } from '../i18n';
import { gramsText, reasonLabel, roastedLotLabel, TAKE_REASONS } from '../stock';
import { GRAM_COUNT } from '../stock/count';
import { CountDialog } from '../stock/CountDialog';
import { StockDialog } from '../stock/StockDialog';
import { DaysField } from './DaysField';
import { takeOutMax, takeOutPlan } from './roastedView';

export interface TakeOutTarget {
  beanId: string | null;
  lot: RoastedLot | null;
  all: boolean;
}

function takeOutTitle(target: TakeOutTarget): string {
  if (!target.lot) return translate('熟豆出库');
  const label = roastedLotLabel(target.lot);
  return target.all ? translate('清掉剩下的：{0}', label) : translate('出库：{0}', label);
}

function Preview({ bean, lot, grams, max }: { bean: RoastedBean; lot: RoastedLot | null; grams: number; max: number }) {
  const plan = takeOutPlan(bean.lots, grams, lot);
  if (!plan.ok) {
    return <p className="small warn-text">{translate('只剩 {0}，不够出 {1}', gramsText(max), gramsText(grams))}</p>;
  }
  const parts = plan.steps.map((s) => translate('{0} 出 {1}', roastedLotLabel(s.lot), gramsText(s.take)));
  const line =
    plan.steps.length > 1
      ? translate('先出最早的：{0}', parts.join(translate('，')))
      : translate('从这一锅出：{0}', parts.join(translate('，')));
  const resting = plan.steps.some((s) => s.lot.status === 'resting');
  return (
    <p className="small">
      {line}
      {resting && <span className="warn-text">{translate('（有一锅还在养豆）')}</span>}
    </p>
  );
}

export function TakeOutDialog({
  target,
  beans,
  onClose,
  onSaved,
}: {
  target: TakeOutTarget | null;
  beans: readonly RoastedBean[];
  onClose(): void;
  onSaved(): void;
}) {
  const { message } = App.useApp();
  const [beanId, setBeanId] = useState<string | null>(null);
  const [grams, setGrams] = useState<number | null>(null);
  const [reason, setReason] = useState<TakeReason | null>(null);
  const [note, setNote] = useState('');

  useEffect(() => {
    if (!target) return;
    // With only one bean holding coffee there is nothing to choose.
    const holding = beans.filter((b) => b.stock_g > 0.5);
    const only = holding.length === 1 ? holding[0].bean_id : null;
    setBeanId(target.lot?.bean_id ?? target.beanId ?? only);
    setGrams(target.lot && target.all ? target.lot.left_g : null);
    setReason(null);
    setNote('');
    // Only a new opening starts afresh; a bean list read meanwhile must not clear the entries.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [target]);

  if (!target) return null;
  const lot = target.lot;
  const bean = beans.find((b) => b.bean_id === beanId) ?? null;
  const max = takeOutMax(lot, bean);
  const possible = bean != null && !!grams && takeOutPlan(bean.lots, grams, lot).ok;

  const save = async () => {
    if (!beanId || !grams || !reason) return;
    await backendApi.takeRoasted(beanId, grams, reason, note, lot?.id ?? null);
    void message.success(translate('出库 {0}', gramsText(grams)));
    onSaved();
  };

  return (
    <StockDialog
      width={520}
      title={takeOutTitle(target)}
      okText={translate('出库')}
      okDisabled={!reason || !possible}
      onSave={save}
      onClose={onClose}
    >
      <div className="count-dialog">
        {!lot && (
          <Select
            showSearch={{ optionFilterProp: 'label' }}
            placeholder={translate('哪支豆子')}
            aria-label={translate('哪支豆子')}
            value={beanId ?? undefined}
            onChange={setBeanId}
            options={beans
              .filter((b) => b.stock_g > 0.5)
              .map((b) => ({ value: b.bean_id, label: `${b.name} · ${gramsText(b.stock_g)}` }))}
          />
        )}
        <div className="count-row">
          <InputNumber
            autoFocus
            className="take-out-grams"
            min={0}
            step={50}
            precision={1}
            suffix="g"
            aria-label={translate('出库多少克')}
            value={grams}
            onChange={setGrams}
          />
          <Button size="small" disabled={max <= 0.5} onClick={() => setGrams(max)}>
            {translate('全部 {0}', gramsText(max))}
          </Button>
        </div>
        <div role="radiogroup" aria-label={translate('出库原因')}>
          {TAKE_REASONS.map((r) => (
            <Tag.CheckableTag
              key={r}
              checked={reason === r}
              onChange={() => setReason(reason === r ? null : r)}
            >
              {reasonLabel(r)}
            </Tag.CheckableTag>
          ))}
        </div>
        <Input
          aria-label={translate('备注')}
          placeholder={reason === 'sold' ? translate('卖给谁，可不填') : translate('备注，可不填')}
          value={note}
          onChange={(e) => setNote(e.target.value)}
        />
        {bean && !!grams && <Preview bean={bean} lot={lot} grams={grams} max={max} />}
      </div>
    </StockDialog>
  );
}

export function RoastedCountDialog({
  lot,
  onClose,
  onSaved,
}: {
  lot: RoastedLot | null;
  onClose(): void;
  onSaved(): void;
}) {
  if (!lot) return null;
  return (
    <CountDialog
      lot={lot}
      title={translate('盘点：{0}', roastedLotLabel(lot))}
      unit={GRAM_COUNT}
      save={async (_mode, grams, note) => {
        await backendApi.countRoasted(lot.id, grams, note);
      }}
      onClose={onClose}
      onSaved={onSaved}
    />
  );
}

type DayKey = keyof RoastedDefaults;

const DAY_FIELDS: readonly { key: DayKey; label: string; min: number }[] = [
  { key: 'rest_filter_days', label: markText('手冲豆养豆'), min: 0 },
  { key: 'rest_espresso_days', label: markText('意式豆养豆'), min: 0 },
  { key: 'peak_days', label: markText('养好之后的最佳赏味'), min: 1 },
];

export function RestDefaultsDialog({
  open,
  defaults,
  onClose,
  onSaved,
}: {
  open: boolean;
  defaults: RoastedDefaults | null;
  onClose(): void;
  onSaved(): void;
}) {
  const [days, setDays] = useState<RoastedDefaults | null>(null);
  useEffect(() => {
    if (open) setDays(defaults);
    // Each opening starts from the defaults; a reload meanwhile keeps the entries.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open]);
  if (!open) return null;
  const shown = days ?? defaults;

  const save = async () => {
    if (!shown) return;
    await backendApi.setRoastedDefaults(shown);
    onSaved();
  };

  return (
    <StockDialog
      width={460}
      title={translate('养豆和赏味期的默认天数')}
      okText={translate('保存')}
      okDisabled={!shown}
      onSave={save}
      onClose={onClose}
    >
      {shown && (
        <div className="count-dialog">
          {DAY_FIELDS.map((f) => (
            <DaysField
              key={f.key}
              label={translate(f.label)}
              min={f.min}
              style={{ width: 120 }}
              value={shown[f.key]}
              // A cleared field keeps its previous value.
              onChange={(v) => v != null && setDays({ ...shown, [f.key]: v })}
            />
          ))}
          <p className="small muted">
            {translate('每支豆子也可以单独设，单独设的优先。浅烘、日晒、大批量通常要多养几天。')}
          </p>
        </div>
      )}
    </StockDialog>
  );
}
