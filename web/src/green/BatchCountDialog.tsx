// Weighing every lot in one go: the filled rows are sent as one count.
import { useEffect, useMemo, useState, type KeyboardEvent } from 'react';
import { SearchOutlined } from '@ant-design/icons';
import { App, InputNumber } from 'antd';
import Input from 'antd/es/input/Input';
import { backendApi } from '../api';
import type { BeanStock } from '../api/types';
import { translate } from '../i18n';
import { countDiffers, filterStock, gramsFromKg, gramsText, signedGramsText } from '../stock';
import { PlainTable, type PlainColumn } from '../shared/PlainTable';
import { StockDialog } from '../stock/StockDialog';
import { batchCounts, batchDiff, batchRows, type BatchRow } from './greenView';

export interface BatchCountDialogProps {
  open: boolean;
  beans: readonly BeanStock[];
  onClose(): void;
  onSaved(): void;
}

const defaultNote = () => translate('盘点');

function focusNextRow(event: KeyboardEvent<HTMLInputElement>) {
  if (event.key !== 'Enter') return;
  event.preventDefault();
  const inputs = Array.from(
    event.currentTarget.closest('table')?.querySelectorAll<HTMLInputElement>('.batch-kg input') ?? [],
  );
  inputs[inputs.indexOf(event.currentTarget) + 1]?.focus();
}

export function BatchCountDialog({ open, beans, onClose, onSaved }: BatchCountDialogProps) {
  const { message } = App.useApp();
  const [entries, setEntries] = useState<Map<string, number>>(new Map());
  const [query, setQuery] = useState('');
  const [note, setNote] = useState(defaultNote);

  useEffect(() => {
    if (!open) return;
    setEntries(new Map());
    setQuery('');
    setNote(defaultNote());
  }, [open]);

  const rows = useMemo(() => batchRows(beans), [beans]);
  const shownBeans = new Set(filterStock(beans, query, 'stock').map((b) => b.bean_id));
  const shown = rows.filter((r) => shownBeans.has(r.bean.bean_id));
  const { counts, off } = batchCounts(rows, entries);

  const enter = (id: string, kg: number | null) => {
    const next = new Map(entries);
    if (kg == null) next.delete(id);
    else next.set(id, kg);
    setEntries(next);
  };

  const save = async () => {
    const changed = await backendApi.countLots(counts, note);
    void message.success(
      changed > 0 ? translate('记下了 {0} 批的盘点', changed) : translate('都和账上一样，没有要改的'),
    );
    onSaved();
  };

  const columns: PlainColumn<BatchRow>[] = [
    {
      key: 'lot',
      title: translate('豆子 / 批次'),
      render: (r) => (
        <>
          <b>{r.bean.name}</b>
          <div className="small muted">{r.supplier ? `${r.label} · ${r.supplier}` : r.label}</div>
        </>
      ),
    },
    { key: 'book', title: translate('账上'), width: 100, right: true, render: (r) => gramsText(r.left_g) },
    {
      key: 'kg',
      title: translate('称出来'),
      width: 150,
      render: (r) => (
        <InputNumber
          className="batch-kg"
          min={0}
          step={0.1}
          precision={3}
          suffix="kg"
          style={{ width: 130 }}
          aria-label={translate('「{0}」{1} 称出来还剩（公斤）', r.bean.name, r.label)}
          value={entries.get(r.id) ?? null}
          onChange={(kg) => enter(r.id, kg)}
          onKeyDown={focusNextRow}
        />
      ),
    },
    {
      key: 'diff',
      title: translate('差'),
      width: 100,
      right: true,
      render: (r) => {
        const kg = entries.get(r.id);
        if (kg == null) return null;
        const diff = batchDiff(kg, r.left_g);
        return diff === 0 ? translate('对上了') : signedGramsText(diff);
      },
    },
  ];

  if (!open) return null;
  return (
    <StockDialog
      width={760}
      title={translate('盘点：一次称完所有批次')}
      okText={translate('保存盘点')}
      okDisabled={counts.length === 0}
      onSave={save}
      onClose={onClose}
    >
      <p className="small muted">
        {translate('称一批填一批，没称的留空不动。和账上差 5% 以上的会标黄，最好再称一次。按回车跳到下一行。')}
      </p>
      <Input
        allowClear
        prefix={<SearchOutlined />}
        placeholder={translate('找豆子')}
        aria-label={translate('找豆子')}
        value={query}
        onChange={(e) => setQuery(e.target.value)}
      />
      <div className="batch-count-rows">
        <PlainTable
          columns={columns}
          rows={shown}
          rowKey={(r) => r.id}
          rowProps={(r) => {
            const kg = entries.get(r.id);
            return { className: kg != null && countDiffers(r.left_g, gramsFromKg(kg)) ? 'count-off' : undefined };
          }}
        />
      </div>
      <div className="batch-count-foot">
        <span className="small">
          {translate('已填 {0} 批', counts.length)}
          {off > 0 ? translate('，{0} 批差得多', off) : ''}
        </span>
        <Input
          className="right"
          style={{ width: 220 }}
          aria-label={translate('这次盘点的备注')}
          value={note}
          onChange={(e) => setNote(e.target.value)}
        />
      </div>
    </StockDialog>
  );
}
