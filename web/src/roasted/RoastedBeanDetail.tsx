// One bean's roasted coffee: its lots with their actions, what it takes to
// get back to the quantity to keep, its own settings, a wanted-weight
// estimate and the ledger.
import { useEffect, useState } from 'react';
import { WarningOutlined } from '@ant-design/icons';
import { Button, InputNumber, Segmented, Tag, Tooltip } from 'antd';
import { backendApi } from '../api';
import type { Brew, RoastedBean, RoastedDefaults, RoastedLot, RoastedMove } from '../api/types';
import { translate } from '../i18n';
import type { ActionMenuItem } from '../shared/ActionMenu';
import {
  brewLabel,
  gramsText,
  reasonLabel,
  roastedLotLabel,
  roastedMoveName,
  signedGramsText,
  statusColor,
  statusLabel,
  statusShort,
} from '../stock';
import { useConfirm } from '../stock/stockPage';
import { PlainTable, type PlainColumn } from '../shared/PlainTable';
import { changeThenReload, Ledger, LotActionButtons, type DetailActions } from '../stock/StockLedger';
import { DaysField } from './DaysField';
import { settingsChanged, settingsOf, wantedEstimate, type BeanSettings } from './roastedView';

export interface RoastedActions extends DetailActions {
  takeOut(lot: RoastedLot, all: boolean): void;
  count(lot: RoastedLot): void;
}

function LotActions({ lot, actions }: { lot: RoastedLot; actions: RoastedActions }) {
  const confirm = useConfirm();
  const remove = () =>
    confirm(
      translate('把 {0} 移出熟豆库存？', roastedLotLabel(lot)),
      translate('适合试烘、没打算上架的那一锅。炉次记录不受影响，之后也不会再提示加入。'),
      translate('移出'),
      () => changeThenReload(actions, () => backendApi.removeRoastedLot(lot.id)),
    );
  const items: ActionMenuItem[] = [
    { key: 'count', label: translate('盘点（称一下还剩多少）') },
    { key: 'clear', label: translate('清掉剩下的') },
    { type: 'divider' },
    { key: 'remove', label: translate('移出库存（试烘、不上架）'), disabled: lot.left_g < lot.roasted_g - 0.05 },
  ];
  const onItem = (key: string) => {
    if (key === 'count') actions.count(lot);
    if (key === 'clear') actions.takeOut(lot, true);
    if (key === 'remove') remove();
  };
  return (
    <LotActionButtons main={translate('出库')} onMain={() => actions.takeOut(lot, false)} items={items} onPick={onItem} />
  );
}

function lotColumns(actions: RoastedActions): PlainColumn<RoastedLot>[] {
  return [
    { key: 'lot', title: translate('炉次'), width: 120, render: (l) => roastedLotLabel(l) },
    {
      key: 'age',
      title: translate('烘了几天'),
      width: 90,
      right: true,
      render: (l) => (l.age_days === 0 ? translate('今天') : translate('{0} 天', l.age_days)),
    },
    {
      key: 'g',
      title: translate('出豆 / 剩'),
      width: 140,
      right: true,
      render: (l) => (
        <>
          {gramsText(l.roasted_g)} / <b>{gramsText(l.left_g)}</b>
        </>
      ),
    },
    {
      key: 'loss',
      title: translate('失重'),
      width: 70,
      right: true,
      render: (l) => (l.loss_pct != null ? `${l.loss_pct.toFixed(1)}%` : '--'),
    },
    {
      key: 'status',
      title: translate('状态'),
      render: (l) => (
        <>
          <Tag color={statusColor(l.status)}>{statusLabel(l.status)}</Tag>
          <span className="small">{statusShort(l)}</span>
        </>
      ),
    },
    { key: 'act', title: '', width: 110, right: true, render: (l) => <LotActions lot={l} actions={actions} /> },
  ];
}

// Roasted coffee in whole grams, by the hundred.
interface GramsInputProps {
  value: number | null;
  onChange(grams: number | null): void;
  placeholder?: string;
  ariaLabel?: string;
}

function GramsInput(props: GramsInputProps) {
  return (
    <InputNumber
      size="small"
      min={0}
      step={100}
      precision={0}
      suffix="g"
      placeholder={props.placeholder}
      aria-label={props.ariaLabel}
      value={props.value}
      onChange={props.onChange}
    />
  );
}

function NeedLine({ bean }: { bean: RoastedBean }) {
  const need = bean.need;
  if (!need) return null;
  const short = need.enough_green === false;
  return (
    <div className={`roasted-need${short ? ' short' : ''}`}>
      <WarningOutlined /> {translate('比最低量少 {0}，补回来约要生豆 {1}', gramsText(need.short_g), gramsText(need.green_g))}
      {need.batches != null ? translate('（{0} 锅）', need.batches) : ''}
      {short ? translate('，生豆只剩 {0}，不够', gramsText(bean.green_left_g)) : ''}
    </div>
  );
}

function BeanSettingsForm({
  bean,
  defaults,
  actions,
}: {
  bean: RoastedBean;
  defaults: RoastedDefaults;
  actions: RoastedActions;
}) {
  const own = settingsOf(bean);
  const [local, setLocal] = useState<BeanSettings>(own);
  const ownKey = JSON.stringify(own);
  // The local copies follow the bean's stored values whenever those change:
  // keyed by the values, as every reload brings a new bean object.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  useEffect(() => setLocal(settingsOf(bean)), [ownKey]);
  const changed = settingsChanged(local, bean);
  const set = (change: Partial<BeanSettings>) => setLocal({ ...local, ...change });
  const save = () =>
    changeThenReload(actions, () =>
      backendApi.setRoastedBean(bean.bean_id, local.brew, local.restDays, local.peakDays, local.minG),
    );
  const restDefault = local.brew === 'espresso' ? defaults.rest_espresso_days : defaults.rest_filter_days;
  return (
    <div className="roasted-settings">
      <label className="roasted-field">
        <span>{translate('用途')}</span>
        <Segmented
          size="small"
          value={local.brew}
          onChange={(brew) => set({ brew: brew as Brew })}
          options={(['filter', 'espresso'] as const).map((b) => ({ value: b, label: brewLabel(b) }))}
        />
      </label>
      <DaysField
        size="small"
        label={translate('养豆')}
        min={0}
        placeholder={translate('默认 {0}', restDefault)}
        value={local.restDays}
        onChange={(restDays) => set({ restDays })}
      />
      <DaysField
        size="small"
        label={translate('赏味')}
        min={1}
        placeholder={translate('默认 {0}', defaults.peak_days)}
        value={local.peakDays}
        onChange={(peakDays) => set({ peakDays })}
      />
      <Tooltip title={translate('低于这个量就提醒补烘；不填就不提醒')}>
        <label className="roasted-field">
          <span>{translate('最低留')}</span>
          <GramsInput placeholder={translate('不提醒')} value={local.minG} onChange={(minG) => set({ minG })} />
        </label>
      </Tooltip>
      <Button size="small" type={changed ? 'primary' : 'default'} disabled={!changed} onClick={() => void save()}>
        {translate('保存')}
      </Button>
    </div>
  );
}

function WantedCalc({ bean }: { bean: RoastedBean }) {
  const [wanted, setWanted] = useState<number | null>(null);
  let text: string;
  let warning: string | null = null;
  if (wanted) {
    const est = wantedEstimate(wanted, bean);
    text =
      translate('按失重 {0}%，约要生豆 {1}', est.loss.toFixed(1), gramsText(est.green)) +
      (est.batches != null ? translate('，{0} 锅', est.batches) : '');
    if (est.greenShort != null) warning = translate('生豆只剩 {0}', gramsText(est.greenShort));
  } else {
    text =
      bean.loss_pct != null
        ? translate('这支豆子平均失重 {0}%', bean.loss_pct.toFixed(1))
        : translate('还没有失重记录，先按 15% 算');
  }
  return (
    <div className="roasted-wanted">
      <span>{translate('想要熟豆')}</span>
      <GramsInput ariaLabel={translate('想要多少克熟豆')} value={wanted} onChange={setWanted} />
      <span className="small">{text}</span>
      {warning && <span className="small warn-text">{warning}</span>}
    </div>
  );
}

// One function for every render, so the open ledger reads again only when asked.
const loadMoves = (beanId: string, limit: number) => backendApi.roastedMoves(beanId, null, limit);

export function RoastedBeanDetail({
  bean,
  defaults,
  actions,
}: {
  bean: RoastedBean;
  defaults: RoastedDefaults;
  actions: RoastedActions;
}) {
  return (
    <div className="roasted-detail">
      {bean.lots.length === 0 ? (
        <p className="small">{translate('这支豆子的熟豆已经用完了。')}</p>
      ) : (
        <PlainTable columns={lotColumns(actions)} rows={bean.lots} rowKey={(l) => l.id} />
      )}
      <NeedLine bean={bean} />
      <BeanSettingsForm bean={bean} defaults={defaults} actions={actions} />
      <WantedCalc bean={bean} />
      <Ledger
        beanId={bean.bean_id}
        actions={actions}
        showText={translate('看流水')}
        hideText={translate('收起流水')}
        load={loadMoves}
        columns={moveColumns()}
        canUndo={(m) => m.kind !== 'undo' && m.kind !== 'roast'}
        undoText={() => translate('会记一条反向的记录，原来的这条保留并标为已撤销。')}
        undo={(m) => backendApi.undoRoastedMove(m.id)}
      />
    </div>
  );
}

function moveTag(move: RoastedMove): { text: string; color?: string } {
  const text = move.kind === 'out' && move.reason ? reasonLabel(move.reason) : roastedMoveName(move.kind);
  if (move.kind === 'roast') return { text, color: 'orange' };
  if (move.reason === 'waste') return { text, color: 'red' };
  return { text };
}

function moveColumns(): PlainColumn<RoastedMove>[] {
  return [
    {
      key: 'kind',
      title: translate('类型'),
      width: 100,
      render: (m) => {
        const tag = moveTag(m);
        return <Tag color={tag.color}>{tag.text}</Tag>;
      },
    },
    { key: 'lot', title: translate('炉次'), width: 110, render: (m) => roastedLotLabel(m) },
    {
      key: 'g',
      title: translate('重量'),
      width: 100,
      right: true,
      render: (m) => <span className="num">{signedGramsText(m.grams)}</span>,
    },
  ];
}
