import { InputNumber, Tooltip } from 'antd';
import { backendApi } from '../api';
import type { Bean, RoastRow } from '../api/types';
import { roastedCostPerKg, weightLossStats } from '../figures';
import { translate } from '../i18n';
import { lossLine } from './rows';
import { useNumberField } from './useNumberField';

export interface PriceRowProps {
  bean: Bean;
  roasts: readonly RoastRow[];
  currency: string;
  onSaved: () => void;
}

export function PriceRow({ bean, roasts, currency, onSaved }: PriceRowProps) {
  const field = useNumberField(bean.green_price, (price) => backendApi.setBeanPrice(bean.id, price), onSaved);
  const stats = weightLossStats(roasts, null);
  const cost = roastedCostPerKg(bean.green_price, stats.mean);

  return (
    <div style={{ marginTop: 10 }}>
      <div className="stock-row">
        <span className="muted small">{translate('生豆单价')}</span>
        {bean.lot ? (
          <Tooltip title={translate('在用批次的到手成本（单价加运费等杂费）。在「生豆库存」里改。')}>
            <b>
              {bean.green_price != null
                ? `${currency}${bean.green_price.toFixed(0)}/kg`
                : translate('没填单价')}
            </b>
          </Tooltip>
        ) : (
          <InputNumber
            size="small"
            min={0}
            step={10}
            placeholder={translate('不记')}
            prefix={currency}
            suffix="/kg"
            aria-label={translate('生豆单价（每公斤）')}
            style={{ width: 140 }}
            {...field}
          />
        )}
        {cost != null && (
          <span className="small">
            {translate('熟豆成本约')} <b>{`${currency}${cost.toFixed(0)}/kg`}</b>
          </span>
        )}
      </div>
      <div className="small muted" style={{ marginTop: 4 }}>
        {lossLine(translate, stats)}
      </div>
    </div>
  );
}
