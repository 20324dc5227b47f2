// The beans of a group as a table (the detail opens in a drawer) or as cards.
import { useState } from 'react';
import { PlusOutlined } from '@ant-design/icons';
import { Button, Modal, Switch, Tag, Tooltip } from 'antd';
import type { BeanStock } from '../api/types';
import { translate, translateIn } from '../i18n';
import { currentLot, gramsText, lotLabel, moneyText, OLD_LOT_DAYS, stockAlertText } from '../stock';
import { PlainTable, type PlainColumn } from '../shared/PlainTable';
import { alertTag, stockSorts } from './greenView';
import { StockBeanDetail, type StockActions } from './StockBeanDetail';

const joinDot = (...parts: string[]) => parts.filter((p) => p && p.trim()).join(' · ');

function AlertTags({ bean }: { bean: BeanStock }) {
  return (
    <>
      {bean.alerts.map((alert, i) => {
        const tag = alertTag(alert, bean);
        return (
          <Tooltip key={i} title={stockAlertText(alert, bean)}>
            <Tag color={tag.color}>{translate(tag.text)}</Tag>
          </Tooltip>
        );
      })}
    </>
  );
}

function receiveText(bean: BeanStock): string {
  return bean.archived ? translate('再进一批') : translateIn('action', '入库');
}

function columns(actions: StockActions): PlainColumn<BeanStock>[] {
  const dash = (archived: boolean, value: number | null, text: (v: number) => string) =>
    archived || value == null ? '--' : text(value);
  return [
    {
      key: 'name',
      title: translate('豆子'),
      sort: stockSorts.name,
      render: (b) => (
        <div className="bean-name">
          <b>{b.name}</b>
          <span className="small muted">{joinDot(b.origin, b.process)}</span>
        </div>
      ),
    },
    {
      key: 'stock',
      title: translate('剩余'),
      width: 110,
      right: true,
      sort: stockSorts.stock,
      render: (b) => (b.archived ? '--' : <b>{gramsText(b.stock_g)}</b>),
    },
    {
      key: 'batches',
      title: translate('还能烘'),
      width: 100,
      right: true,
      sort: stockSorts.batches,
      render: (b) => dash(b.archived, b.batches_left, (n) => translate('{0} 锅', n)),
    },
    {
      key: 'weeks',
      title: translate('约几周用完'),
      width: 110,
      right: true,
      sort: stockSorts.weeks,
      render: (b) => dash(b.archived, b.weeks_left, (w) => translate('{0} 周', w.toFixed(1))),
    },
    {
      key: 'lot',
      title: translate('在用批次'),
      width: 210,
      render: (b) => {
        const lot = currentLot(b);
        if (!lot) return b.suppliers.join(translate('、')) || '--';
        const more = b.lots.length > 1 ? translate(' · 共 {0} 批', b.lots.length) : '';
        return (
          <>
            {lotLabel(lot)}
            <div className="stock-lot">{`${lot.supplier}${more}`}</div>
          </>
        );
      },
    },
    {
      key: 'age',
      title: translate('入库'),
      width: 96,
      right: true,
      sort: stockSorts.age,
      render: (b) => {
        const lot = currentLot(b);
        if (!lot) return b.last_received_on ?? '--';
        const old = lot.age_days != null && lot.age_days > OLD_LOT_DAYS;
        return (
          <Tooltip title={translate('{0} 到货', lot.received_on)}>
            <span className={old ? 'warn-text nowrap' : 'nowrap'}>
              {lot.age_days != null ? translate('{0} 天', lot.age_days) : '--'}
            </span>
          </Tooltip>
        );
      },
    },
    {
      key: 'cost',
      title: translate('成本'),
      width: 100,
      right: true,
      sort: stockSorts.cost,
      render: (b) => {
        const cost = currentLot(b)?.cost_per_kg;
        return cost != null ? `${moneyText(actions.currency, cost)}/kg` : '--';
      },
    },
    {
      key: 'state',
      title: translate('状态'),
      width: 180,
      render: (b) =>
        b.archived ? (
          <>
            <Tag>{translate('已用完')}</Tag>
            <Button
              type="link"
              size="small"
              onClick={(e) => {
                e.stopPropagation();
                actions.receive(b.bean_id);
              }}
            >
              {translate('再进一批')}
            </Button>
          </>
        ) : b.alerts.length > 0 ? (
          <AlertTags bean={b} />
        ) : (
          <span className="small">{translate('正常')}</span>
        ),
    },
  ];
}

function TotalRow({ beans, currency }: { beans: readonly BeanStock[]; currency: string }) {
  const priced = beans.some((b) => b.value != null && b.value !== 0);
  return (
    <tr className="stock-total">
      <td>{translate('合计 {0} 支', beans.length)}</td>
      <td className="num-cell">
        <b>{gramsText(beans.reduce((sum, b) => sum + b.stock_g, 0))}</b>
      </td>
      <td colSpan={4} />
      <td colSpan={2}>
        {priced && translate('价值 {0}', moneyText(currency, beans.reduce((sum, b) => sum + (b.value ?? 0), 0)))}
      </td>
    </tr>
  );
}

export function StockTable({
  beans,
  actions,
  onOpen,
}: {
  beans: readonly BeanStock[];
  actions: StockActions;
  onOpen(beanId: string): void;
}) {
  return (
    <PlainTable
      className="stock-table green-table"
      fixed
      columns={columns(actions)}
      rows={beans}
      rowKey={(b) => b.bean_id}
      rowProps={(b) => ({
        className: b.archived ? 'archived clickable' : 'clickable',
        tabIndex: 0,
        'aria-label': translate('打开「{0}」的批次和流水', b.name),
        onClick: () => onOpen(b.bean_id),
        onKeyDown: (e) => {
          if (e.key === 'Enter' && e.target === e.currentTarget) onOpen(b.bean_id);
        },
      })}
      footer={beans.length > 1 ? <TotalRow beans={beans} currency={actions.currency} /> : null}
    />
  );
}

function BeanTitle({ bean }: { bean: BeanStock }) {
  return (
    <>
      {bean.name} {bean.archived && <Tag>{translate('已用完')}</Tag>}
      <span className="small muted">{joinDot(bean.origin, bean.process)}</span>
    </>
  );
}

/**
 * A side panel over the page's right edge. It shows the bean as the latest
 * overview has it, and no bean closes it.
 */
export function StockBeanDrawer({
  bean,
  actions,
  onClose,
}: {
  bean: BeanStock | null;
  actions: StockActions;
  onClose(): void;
}) {
  const [showClosed, setShowClosed] = useState(false);
  return (
    <Modal
      open={bean != null}
      width={880}
      className="side-drawer"
      footer={null}
      onCancel={onClose}
      afterOpenChange={(open) => !open && setShowClosed(false)}
      title={
        bean && (
          <div className="drawer-head">
            <BeanTitle bean={bean} />
            <span className="right stock-switch">
              {!bean.archived && (
                <label className="small">
                  <Switch size="small" checked={showClosed} onChange={setShowClosed} />{' '}
                  {translate('显示已归档批次')}
                </label>
              )}
              <Button size="small" icon={<PlusOutlined />} onClick={() => actions.receive(bean.bean_id)}>
                {receiveText(bean)}
              </Button>
            </span>
          </div>
        )
      }
    >
      {bean && <StockBeanDetail bean={bean} showClosed={showClosed} actions={actions} />}
    </Modal>
  );
}

export function StockBeanCard({
  bean,
  showClosed,
  actions,
}: {
  bean: BeanStock;
  showClosed: boolean;
  actions: StockActions;
}) {
  return (
    <section className="card stock-card" id={`stock-${bean.bean_id}`}>
      <div className="card-h">
        <h2>{bean.name}</h2>
        {bean.alerts.length > 0 && <Tag color="orange">{translate('需要注意')}</Tag>}
        {bean.archived && <Tag>{translate('已用完')}</Tag>}
        <Button
          className="right"
          size="small"
          icon={<PlusOutlined />}
          onClick={() => actions.receive(bean.bean_id)}
        >
          {receiveText(bean)}
        </Button>
      </div>
      <div className="card-b">
        <StockBeanDetail bean={bean} showClosed={showClosed} actions={actions} />
      </div>
    </section>
  );
}
