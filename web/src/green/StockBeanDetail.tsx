// One bean's stock in detail: its figures, the low-stock line, its alerts,
// its lots with their actions, and the ledger.
import { useEffect, useState } from 'react';
import { WarningOutlined } from '@ant-design/icons';
import { InputNumber, Tag, Tooltip } from 'antd';
import { backendApi } from '../api';
import type { BeanStock, Lot, StockMove } from '../api/types';
import { translate } from '../i18n';
import {
  gramsFromKg,
  gramsText,
  kgFromGrams,
  lotLabel,
  moneyText,
  moveKindName,
  signedGramsText,
  stockAlertText,
} from '../stock';
import { useConfirm } from '../stock/stockPage';
import { PlainTable, type PlainColumn } from '../shared/PlainTable';
import { changeThenReload, Ledger, LotActionButtons, type DetailActions } from '../stock/StockLedger';

/** What the parts of the page do through the page. */
export interface StockActions extends DetailActions {
  currency: string;
  receive(beanId: string): void;
  edit(lot: Lot): void;
  count(lot: Lot): void;
}

function LowStockInput({ bean, actions }: { bean: BeanStock; actions: StockActions }) {
  const stored = bean.low_stock_g == null ? null : kgFromGrams(bean.low_stock_g);
  const [kg, setKg] = useState<number | null>(stored);
  useEffect(() => setKg(stored), [stored]);
  const commit = async () => {
    const grams = kg == null ? null : gramsFromKg(kg);
    if (grams === (bean.low_stock_g ?? null)) return;
    await changeThenReload(actions, () => backendApi.setLowStock(bean.bean_id, grams));
  };
  return (
    <InputNumber
      size="small"
      min={0}
      step={0.5}
      precision={2}
      placeholder={translate('不提醒')}
      suffix="kg"
      aria-label={translate('低于多少提醒（公斤）')}
      style={{ width: 130 }}
      value={kg}
      onChange={(v) => setKg(v)}
      onBlur={() => void commit()}
      onPressEnter={() => void commit()}
    />
  );
}

function Facts({ bean, actions }: { bean: BeanStock; actions: StockActions }) {
  return (
    <div className="stock-facts">
      <div>
        <div className="k">{translate('库存')}</div>
        <b>{gramsText(bean.stock_g)}</b>
      </div>
      <div>
        <div className="k">{translate('还能烘')}</div>
        <b>{bean.batches_left != null ? translate('{0} 锅', bean.batches_left) : '--'}</b>
        {bean.batch_g != null && <div className="small muted">{translate('按 {0} 一锅', gramsText(bean.batch_g))}</div>}
      </div>
      <div>
        <div className="k">{translate('近 30 天用掉')}</div>
        <b>{gramsText(bean.used_30d_g)}</b>
        {bean.weeks_left != null && (
          <div className="small muted">{translate('约 {0} 周用完', bean.weeks_left.toFixed(1))}</div>
        )}
      </div>
      <div>
        <div className="k">{translate('库存价值')}</div>
        <b>{moneyText(actions.currency, bean.value)}</b>
      </div>
      <div>
        <div className="k">{translate('提醒线')}</div>
        <LowStockInput bean={bean} actions={actions} />
      </div>
    </div>
  );
}


function LotActions({ lot, actions }: { lot: Lot; actions: StockActions }) {
  const confirm = useConfirm();
  const run = (change: () => Promise<unknown>) => () => changeThenReload(actions, change);
  const name = lotLabel(lot);
  const items = [
    ...(lot.current ? [] : [{ key: 'current', label: translate('下一锅用这一批') }]),
    { key: 'edit', label: translate('编辑') },
    { key: 'close', label: translate('用完归档') },
    { key: 'delete', label: translate('删除（录错了）'), danger: true },
  ];
  const onItem = (key: string) => {
    if (key === 'current') void run(() => backendApi.setCurrentLot(lot.bean_id, lot.id))();
    if (key === 'edit') actions.edit(lot);
    if (key === 'close') {
      confirm(
        translate('「{0}」用完归档？', name),
        lot.left_g > 0.5
          ? translate('账上还有 {0}，归档后不再算进库存（记为损耗）。以后可以在流水里撤销。', gramsText(lot.left_g))
          : translate('归档后不再显示在库存里，流水还在。'),
        translate('归档'),
        run(() => backendApi.closeLot(lot.id)),
      );
    }
    if (key === 'delete') {
      confirm(
        translate('删除「{0}」？', name),
        translate('只用于删掉录错的批次。烘过的批次不能删，只能归档。'),
        translate('删除'),
        run(() => backendApi.deleteLot(lot.id)),
        true,
      );
    }
  };
  return <LotActionButtons main={translate('盘点')} onMain={() => actions.count(lot)} items={items} onPick={onItem} />;
}

function lotColumns(actions: StockActions): PlainColumn<Lot>[] {
  const { currency } = actions;
  return [
    {
      key: 'lot',
      title: translate('批次'),
      render: (lot) => (
        <>
          {lotLabel(lot)}{' '}
          {lot.current && !lot.closed_at && (
            <Tooltip title={translate('下一锅从这一批扣')}>
              <Tag color="green">{translate('在用')}</Tag>
            </Tooltip>
          )}
          {lot.closed_at && <Tag>{translate('已归档')}</Tag>}
          {lot.supplier && <div className="small muted">{lot.supplier}</div>}
        </>
      ),
    },
    {
      key: 'in',
      title: translate('到货'),
      width: 120,
      // The age keeps together on its own line when the column is narrow.
      render: (lot) => (
        <>
          {lot.received_on}
          {lot.age_days != null && (
            <>
              {' '}
              <span className="nowrap">· {translate('{0} 天', lot.age_days)}</span>
            </>
          )}
        </>
      ),
    },
    {
      key: 'left',
      title: translate('剩余 / 到货'),
      width: 150,
      render: (lot) => (
        <span className="num">
          <b>{gramsText(lot.left_g)}</b>
          <span className="small muted"> / {gramsText(lot.received_g)}</span>
        </span>
      ),
    },
    {
      key: 'cost',
      title: translate('到手成本'),
      width: 110,
      render: (lot) =>
        lot.cost_per_kg != null ? (
          <Tooltip
            title={
              lot.extra_cost
                ? translate(
                    '单价 {0}/kg，加杂费 {1} 摊到每公斤',
                    moneyText(currency, lot.price_per_kg),
                    moneyText(currency, lot.extra_cost),
                  )
                : translate('没有填杂费')
            }
          >
            {`${moneyText(currency, lot.cost_per_kg)}/kg`}
          </Tooltip>
        ) : (
          translate('没填单价')
        ),
    },
    {
      key: 'water',
      title: translate('含水 / 密度'),
      width: 110,
      render: (lot) => `${lot.moisture != null ? `${lot.moisture}%` : '--'} · ${lot.density ?? '--'}`,
    },
    {
      key: 'act',
      title: '',
      width: 118,
      render: (lot) => (lot.closed_at ? null : <LotActions lot={lot} actions={actions} />),
    },
  ];
}

function useClosedLots(bean: BeanStock, wanted: boolean, reloads: number): Lot[] {
  const [closed, setClosed] = useState<Lot[]>([]);
  useEffect(() => {
    if (!wanted) {
      setClosed([]);
      return;
    }
    let live = true;
    backendApi.listLots(bean.bean_id, true).then(
      (lots) => live && setClosed(lots.filter((l) => l.closed_at)),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [bean.bean_id, wanted, reloads]);
  return closed;
}

// One function for every render, so the open ledger reads again only when asked.
const loadMoves = (beanId: string, limit: number) => backendApi.stockMoves(beanId, null, limit);

export function StockBeanDetail({
  bean,
  showClosed,
  actions,
}: {
  bean: BeanStock;
  showClosed: boolean;
  actions: StockActions;
}) {
  const closed = useClosedLots(bean, showClosed || bean.archived, actions.reloads);
  const lots = [...bean.lots, ...closed.filter((c) => !bean.lots.some((l) => l.id === c.id))];
  return (
    <div className="stock-detail">
      <Facts bean={bean} actions={actions} />
      {bean.alerts.length > 0 && (
        <ul className="stock-alerts">
          {bean.alerts.map((alert, i) => (
            <li key={i}>
              <WarningOutlined /> {stockAlertText(alert, bean)}
            </li>
          ))}
        </ul>
      )}
      <PlainTable
        columns={lotColumns(actions)}
        rows={lots}
        rowKey={(lot) => lot.id}
        rowProps={(lot) => ({ className: lot.closed_at ? 'undone' : undefined })}
      />
      <Ledger
        beanId={bean.bean_id}
        actions={actions}
        showText={translate('看库存流水')}
        hideText={translate('收起库存流水')}
        load={loadMoves}
        columns={moveColumns()}
        canUndo={(m) => m.kind !== 'undo'}
        undoText={(m) => undoText(m.kind)}
        undo={(m) => backendApi.undoStockMove(m.id)}
      />
    </div>
  );
}

function undoText(kind: string): string {
  if (kind === 'roast') return translate('这一锅扣掉的豆子会加回库存，炉次本身不受影响。');
  if (kind === 'close') return translate('这一批会回到库存里。');
  return translate('会记一条反向的记录，原来的这条保留并标为已撤销。');
}

const KIND_COLORS: Readonly<Record<string, string>> = { roast: 'orange', receive: 'green', opening: 'green' };

function moveColumns(): PlainColumn<StockMove>[] {
  return [
    {
      key: 'kind',
      title: translate('类型'),
      width: 72,
      render: (m) => <Tag color={KIND_COLORS[m.kind]}>{moveKindName(m.kind)}</Tag>,
    },
    {
      key: 'lot',
      title: translate('批次'),
      render: (m) => lotLabel({ label: m.lot_label, received_on: m.lot_received_on }),
    },
    {
      key: 'g',
      title: translate('重量'),
      width: 120,
      right: true,
      render: (m) => (
        <>
          <span className="num">{signedGramsText(m.grams)}</span>
          {m.short_g ? (
            <Tooltip title={translate('烘这一锅时账上不够，差 {0}。盘点一下，把账对上。', gramsText(m.short_g))}>
              <WarningOutlined className="warn-text" aria-label={translate('库存不够')} />
            </Tooltip>
          ) : null}
        </>
      ),
    },
    {
      key: 'roast',
      title: translate('炉次'),
      width: 70,
      render: (m) =>
        m.roast_number != null ? (
          `#${m.roast_number}`
        ) : m.roast_id ? (
          <span className="small muted">{translate('已删除')}</span>
        ) : null,
    },
  ];
}
