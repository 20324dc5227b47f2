import { Button, InputNumber } from 'antd';
import { backendApi } from '../api';
import type { Bean } from '../api/types';
import { translate } from '../i18n';
import { appStore } from '../store';
import { lotLabel } from '../stock';
import { belowReminder, stockNote } from './rows';
import { useNumberField } from './useNumberField';

export interface StockRowProps {
  bean: Bean;
  batch: number;
  onSaved: () => void;
}

export function StockRow({ bean, batch, onSaved }: StockRowProps) {
  const field = useNumberField(bean.stock_g, (stockG) => backendApi.setBeanStock(bean.id, stockG), onSaved);
  const note = stockNote(translate, bean.stock_g, batch);
  const lot = bean.lot;

  return (
    <div style={{ marginTop: 10 }}>
      <div className="stock-row">
        <span className="muted small">{translate('生豆库存')}</span>
        <InputNumber
          size="small"
          min={0}
          step={100}
          placeholder={translate('不记')}
          suffix="g"
          aria-label={translate('生豆库存（克）')}
          style={{ width: 120 }}
          {...field}
        />
        <span className={note.warn ? 'small text-warn' : 'small muted'}>{note.text}</span>
        {belowReminder(bean.stock_g, bean.low_stock_g, batch) && (
          <span className="small text-warn">{translate('低于提醒线')}</span>
        )}
      </div>
      <div className="small muted" style={{ marginTop: 4 }}>
        {lot && (
          <span style={{ marginRight: 8 }}>
            {translate('在用批次：{0}', lotLabel(lot))}
            {lot.moisture != null && translate('（含水 {0}%）', lot.moisture)}
          </span>
        )}
        <Button type="link" size="small" style={{ padding: 0, height: 'auto' }} onClick={() => appStore.getState().setPage('green')}>
          {translate('批次、入库与流水')}
        </Button>
      </div>
    </div>
  );
}
