import { EditOutlined, PlusOutlined } from '@ant-design/icons';
import { Button, Select, Tooltip } from 'antd';
import type { Bean, BeanDetail } from '../api/types';
import { CalibrationTags, PriceRow, StockRow } from '../beans';
import { translate, translateMessage } from '../i18n';
import { beanFactsLine, beanNumbersLine } from './facts';

export interface BeanCardProps {
  beans: readonly Bean[];
  beanId: string | null;
  detail: BeanDetail | null;
  batch: number;
  currency: string;
  onChoose: (id: string) => void;
  onEdit: (bean: Bean | null) => void;
  onRowSaved: () => void;
}

export function BeanCard({ beans, beanId, detail, batch, currency, onChoose, onEdit, onRowSaved }: BeanCardProps) {
  const bean = detail?.bean ?? null;
  return (
    <div className="card">
      <div className="card-h">
        <h2>{translate('豆子')}</h2>
        <span className="right">
          {bean && (
            <Tooltip title={translate('编辑豆子信息')}>
              <Button
                size="small"
                type="text"
                icon={<EditOutlined />}
                aria-label={translate('编辑豆子')}
                onClick={() => onEdit(bean)}
              />
            </Tooltip>
          )}
          <Button size="small" icon={<PlusOutlined />} onClick={() => onEdit(null)}>
            {translate('新建')}
          </Button>
        </span>
      </div>
      <div className="card-b">
        <Select
          showSearch={{ optionFilterProp: 'label' }}
          style={{ width: '100%' }}
          placeholder={translate('选择豆子')}
          aria-label={translate('选择豆子')}
          value={beans.some((b) => b.id === beanId) ? beanId : undefined}
          options={beans.map((b) => ({ value: b.id, label: b.info.name }))}
          notFoundContent={translate('还没有豆子，点「新建」添加')}
          onChange={(id: string) => onChoose(id)}
        />
        {bean && detail ? (
          <>
            <div className="small muted" style={{ marginTop: 10 }}>
              {beanFactsLine(translate, bean.info, translateMessage)}
            </div>
            <div className="small muted" style={{ marginTop: 2 }}>
              {beanNumbersLine(translate, bean.info, bean.roast_count)}
            </div>
            <StockRow bean={bean} batch={batch} onSaved={onRowSaved} />
            <PriceRow bean={bean} roasts={detail.roasts} currency={currency} onSaved={onRowSaved} />
            <div className="section-label" style={{ marginTop: 14 }}>
              {translate('当前校准')}
            </div>
            <CalibrationTags bean={bean} offsets={detail.machine_offsets ?? {}} />
          </>
        ) : (
          !beanId && (
            <div className="small muted" style={{ marginTop: 10 }}>
              {translate('先新建一支豆子。')}
            </div>
          )
        )}
      </div>
    </div>
  );
}
