// The receive form: a delivery becomes a new lot, creating its bean on the
// way when asked; in edit mode it changes a lot's details.
import { useEffect, useRef, useState } from 'react';
import { App, AutoComplete, Form, InputNumber, Select } from 'antd';
import Input from 'antd/es/input/Input';
import TextArea from 'antd/es/input/TextArea';
import { backendApi } from '../api';
import { StockDialog } from '../stock/StockDialog';
import type { Bean, Lot } from '../api/types';
import { translate, translateIn } from '../i18n';
import { moneyText } from '../stock';
import {
  landedCost,
  lotInputOf,
  NEW_BEAN,
  onFirstBean,
  receiveLot,
  receiveRefusal,
  supplierMatches,
  typedBean,
  type LotFormValues,
} from './greenView';

/** Receive for a bean (empty: none chosen yet) or edit a lot. */
export type LotFormTarget = { beanId: string; lot?: undefined } | { lot: Lot; beanId?: undefined };

export interface LotFormProps {
  target: LotFormTarget | null;
  beans: readonly Bean[];
  suppliers: readonly string[];
  currency: string;
  onClose(): void;
  onSaved(): void;
}

function today(): string {
  const now = new Date();
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}`;
}

function startValues(target: LotFormTarget, beans: readonly Bean[]): LotFormValues {
  const lot = target.lot;
  const bean = target.beanId || beans[0]?.id || null;
  return {
    bean: lot ? lot.bean_id : bean,
    newName: '',
    kg: null,
    received_on: lot?.received_on ?? today(),
    label: lot?.label ?? '',
    supplier: lot?.supplier ?? '',
    price_per_kg: lot?.price_per_kg ?? null,
    extra_cost: lot?.extra_cost ?? null,
    moisture: lot?.moisture ?? null,
    density: lot?.density ?? null,
    note: lot?.note ?? '',
  };
}

export function LotForm({ target, beans, suppliers, currency, onClose, onSaved }: LotFormProps) {
  const { message } = App.useApp();
  const [form, setForm] = useState<LotFormValues | null>(null);
  // Beans this form created that the page's list may not hold yet.
  const [created, setCreated] = useState<{ id: string; name: string }[]>([]);
  // What is typed into the bean field's search, until a pick or leaving it.
  const [typed, setTyped] = useState('');
  const editing = target?.lot;

  // Opened for no bean in particular before the page's bean list came.
  const awaitingBeans = useRef(false);

  useEffect(() => {
    if (target) {
      setForm(startValues(target, beans));
      setCreated([]);
      setTyped('');
      awaitingBeans.current = !target.lot && !target.beanId && beans.length === 0;
    }
    // Only a new opening starts the form afresh; a bean list read meanwhile must not.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [target]);

  useEffect(() => {
    if (!awaitingBeans.current || beans.length === 0) return;
    awaitingBeans.current = false;
    setForm((f) => f && onFirstBean(f, beans, typed));
  }, [beans, typed]);

  if (!target || !form) return null;
  const set = (change: Partial<LotFormValues>) => setForm({ ...form, ...change });

  const save = async () => {
    const refusal = editing ? null : receiveRefusal(form);
    if (refusal) {
      void message.error(translate(refusal));
      return;
    }
    if (editing) await backendApi.editLot(editing.id, lotInputOf(form));
    else
      await receiveLot(backendApi, form, (id) => {
        const name = form.newName.trim();
        setCreated((list) => [...list, { id, name }]);
        setForm((f) => f && { ...f, bean: id, newName: '' });
      });
    onSaved();
  };

  const named = [
    ...beans.map((b) => ({ id: b.id, name: b.info.name })),
    ...created.filter((c) => !beans.some((b) => b.id === c.id)),
  ];
  // The new-bean choice stays in the list whatever is typed, and names what
  // was typed, so Enter on a name no bean has makes that bean.
  const typedChoice = typedBean(typed, named);
  const newLabel =
    typedChoice?.bean === NEW_BEAN ? translate('＋ 新的豆子「{0}」', typedChoice.newName) : translate('＋ 新的豆子…');
  const beanOptions = [...named.map((b) => ({ value: b.id, label: b.name })), { value: NEW_BEAN, label: newLabel }];
  const pickBean = (bean: string) => {
    setTyped('');
    set(bean === NEW_BEAN && typedChoice?.bean === NEW_BEAN ? typedChoice : { bean });
  };
  // Leaving the field with a name typed and nothing picked takes the name,
  // never the bean that stood there before.
  const leaveBean = () => {
    if (typedChoice) set(typedChoice);
    setTyped('');
  };
  const cost = editing ? null : landedCost(form.price_per_kg, form.extra_cost, form.kg);

  return (
    <StockDialog
      width={640}
      title={editing ? translate('编辑批次') : translate('生豆入库')}
      okText={editing ? translate('保存') : translateIn('action', '入库')}
      onSave={save}
      onClose={onClose}
      destroyOnHidden
    >
      <Form layout="horizontal" className="lot-form" component="div">
        {!editing && (
          <>
            <Form.Item label={translate('豆子')} className="lot-wide">
              <Select
                showSearch={{
                  searchValue: typed,
                  onSearch: setTyped,
                  filterOption: (input, option) =>
                    option?.value === NEW_BEAN || String(option?.label ?? '').toLowerCase().includes(input.trim().toLowerCase()),
                }}
                aria-label={translate('豆子')}
                value={form.bean ?? undefined}
                options={beanOptions}
                onChange={pickBean}
                onBlur={leaveBean}
              />
              {form.bean === NEW_BEAN && (
                <Input
                  autoFocus
                  style={{ marginTop: 8 }}
                  placeholder={translate('新豆子的名字，例如 耶加雪菲 孔加 G1')}
                  aria-label={translate('新豆子的名字')}
                  value={form.newName}
                  onChange={(e) => set({ newName: e.target.value })}
                />
              )}
            </Form.Item>
            <Form.Item label={translate('到货重量')}>
              <InputNumber
                min={0}
                step={1}
                precision={3}
                suffix="kg"
                placeholder="60"
                aria-label={translate('到货重量（公斤）')}
                value={form.kg}
                onChange={(kg) => set({ kg })}
              />
            </Form.Item>
          </>
        )}
        <Form.Item label={translate('到货日期')}>
          <Input
            type="date"
            aria-label={translate('到货日期')}
            value={form.received_on}
            onChange={(e) => set({ received_on: e.target.value })}
          />
        </Form.Item>
        <Form.Item label={translate('批次号')} className="lot-wide">
          <Input
            placeholder={translate('生豆商的批次号或合同号，可不填')}
            aria-label={translate('批次号')}
            value={form.label}
            onChange={(e) => set({ label: e.target.value })}
          />
        </Form.Item>
        <Form.Item label={translate('供应商')}>
          <AutoComplete
            placeholder={translate('可不填')}
            aria-label={translate('供应商')}
            value={form.supplier}
            options={suppliers.filter((s) => supplierMatches(s, form.supplier)).map((s) => ({ value: s }))}
            onChange={(supplier: string) => set({ supplier })}
          />
        </Form.Item>
        <Form.Item label={translate('单价')}>
          <InputNumber
            min={0}
            step={10}
            prefix={currency}
            suffix="/kg"
            placeholder={translate('不记')}
            aria-label={translate('生豆单价（每公斤）')}
            value={form.price_per_kg}
            onChange={(price_per_kg) => set({ price_per_kg })}
          />
        </Form.Item>
        <Form.Item label={translate('运费等杂费')}>
          <InputNumber
            min={0}
            step={10}
            prefix={currency}
            placeholder={translate('整批合计')}
            aria-label={translate('运费、关税等杂费（整批）')}
            value={form.extra_cost}
            onChange={(extra_cost) => set({ extra_cost })}
          />
          {cost != null && (
            <div className="small muted">{translate('到手成本约 {0}/kg', moneyText(currency, cost))}</div>
          )}
        </Form.Item>
        <Form.Item label={translate('含水率')} className="lot-wide">
          <span className="lot-pair">
            <InputNumber
              min={0}
              max={30}
              step={0.1}
              suffix="%"
              aria-label={translate('含水率')}
              value={form.moisture}
              onChange={(moisture) => set({ moisture })}
            />
            <InputNumber
              min={0}
              step={5}
              suffix="g/L"
              placeholder={translate('密度')}
              aria-label={translate('密度')}
              value={form.density}
              onChange={(density) => set({ density })}
            />
            <span className="small muted">{translate('填了的话，方案和模拟器用这一批的数')}</span>
          </span>
        </Form.Item>
        <Form.Item label={translate('备注')} className="lot-wide">
          <TextArea
            autoSize={{ minRows: 1, maxRows: 4 }}
            aria-label={translate('备注')}
            value={form.note}
            onChange={(e) => set({ note: e.target.value })}
          />
        </Form.Item>
      </Form>
    </StockDialog>
  );
}
