// Roasted stock: each weighed roast as a lot that rests, peaks and fades;
// coffee goes out in grams for a stated use, oldest first. The balances are
// the back end's; after each change the page reads the whole overview again.
import { useState } from 'react';
import { ExportOutlined, SettingOutlined } from '@ant-design/icons';
import { Button, Tag, Tooltip } from 'antd';
import { AdvisorDrawer, Sparkle, useAdvisorDrawer } from '../advisor';
import { backendApi } from '../api';
import type { RoastedBean, RoastedLot, RoastedOverview } from '../api/types';
import { translate } from '../i18n';
import {
  brewLabel,
  gramsText,
  roastedAlertText,
  roastedLotLabel,
  shortLotMark,
  statusColor,
  statusLong,
} from '../stock';
import { appStore } from '../store';
import { PlainTable, type PlainColumn } from '../shared/PlainTable';
import {
  AttentionKpi,
  emptyListText,
  Kpi,
  StockEmpty,
  StockKpis,
  StockPageFrame,
  StockTools,
  useStockOverview,
} from '../stock/StockPage';
import { RoastCandidates } from './RoastCandidates';
import { RoastedBeanDetail } from './RoastedBeanDetail';
import { RestDefaultsDialog, RoastedCountDialog, TakeOutDialog } from './RoastedDialogs';
import { filterRoasted, type RoastedFilter } from './roastedView';
import { useExpanded, useRoastedDialogs } from './useRoastedStock';
import './roasted.css';

const chinese = new Intl.Collator('zh');

function Kpis({ overview }: { overview: RoastedOverview }) {
  return (
    <StockKpis>
      <Kpi label={translate('熟豆合计')} value={gramsText(overview.total_g)} />
      <Kpi
        label={translate('可以用')}
        value={gramsText(overview.ready_g)}
        note={translate('已经养好的，含过了赏味期的')}
        noteClass="muted"
      />
      <Kpi label={translate('养豆中')} value={gramsText(overview.resting_g)} />
      <Kpi
        label={translate('近 30 天出库')}
        value={gramsText(overview.out_30d_g)}
        note={overview.waste_30d_g > 0.5 ? translate('其中报废 {0}', gramsText(overview.waste_30d_g)) : undefined}
        noteClass="warn"
      />
      <AttentionKpi alerts={overview.alerts} some={translate('快过期、过期或该补烘')} none={translate('都在赏味期内')} />
    </StockKpis>
  );
}

function alertTagOf(bean: RoastedBean, kind: string): { text: string; color: string } {
  if (kind === 'low') {
    const batches = bean.need?.batches;
    return { text: batches ? translate('该烘了 · {0} 锅', batches) : translate('该烘了'), color: 'gold' };
  }
  if (kind === 'late') return { text: translate('先用这锅'), color: 'orange' };
  return { text: translate('过赏味期'), color: 'red' };
}

function lotTip(lot: RoastedLot): string {
  return [roastedLotLabel(lot), gramsText(lot.left_g), statusLong(lot)].join(' · ');
}

const columns = (): PlainColumn<RoastedBean>[] => [
  {
    key: 'name',
    title: translate('豆子'),
    sort: (a, b) => chinese.compare(a.name, b.name),
    render: (b) => (
      <>
        <b>{b.name}</b> <Tag>{brewLabel(b.brew)}</Tag>
        <div className="small muted">{translate('养 {0} 天 · 赏味 {1} 天', b.rest_days, b.peak_days)}</div>
      </>
    ),
  },
  {
    key: 'stock',
    title: translate('合计'),
    width: 100,
    right: true,
    sort: (a, b) => a.stock_g - b.stock_g,
    render: (b) => <b>{gramsText(b.stock_g)}</b>,
  },
  {
    key: 'ready',
    title: translate('可以用'),
    width: 100,
    right: true,
    sort: (a, b) => a.ready_g - b.ready_g,
    render: (b) => gramsText(b.ready_g),
  },
  {
    key: 'resting',
    title: translate('养豆中'),
    width: 100,
    right: true,
    render: (b) => <span className="muted">{b.resting_g ? gramsText(b.resting_g) : '--'}</span>,
  },
  {
    key: 'lots',
    title: translate('批次'),
    render: (b) =>
      b.lots.length === 0
        ? translate('没有了')
        : b.lots.map((lot) => (
            <Tooltip key={lot.id} title={lotTip(lot)}>
              <Tag color={statusColor(lot.status)}>{shortLotMark(lot)}</Tag>
            </Tooltip>
          )),
  },
  {
    key: 'out',
    title: translate('近 30 天出库'),
    width: 120,
    right: true,
    sort: (a, b) => a.out_30d_g - b.out_30d_g,
    render: (b) => (b.out_30d_g ? gramsText(b.out_30d_g) : '--'),
  },
  {
    key: 'alerts',
    title: translate('提醒'),
    width: 200,
    render: (b) =>
      b.alerts.length === 0 ? (
        <span className="small">{translate('正常')}</span>
      ) : (
        b.alerts.map((alert, i) => {
          const tag = alertTagOf(b, alert.kind);
          return (
            <Tooltip key={i} title={roastedAlertText(alert, b)}>
              <Tag color={tag.color}>{tag.text}</Tag>
            </Tooltip>
          );
        })
      ),
  },
];


export function RoastedStockPage() {
  const advisor = useAdvisorDrawer();
  const { overview, detail, afterSave } = useStockOverview(backendApi.roastedOverview);
  const [query, setQuery] = useState('');
  const [filter, setFilter] = useState<RoastedFilter>('all');
  const expanded = useExpanded();
  const dialogs = useRoastedDialogs(detail);
  const { actions } = dialogs;

  const beans = overview?.beans ?? [];
  const listed = filterRoasted(beans, query, filter);

  const tools = (
    <>
      <Button icon={<Sparkle />} onClick={() => advisor.open('week')}>
        {translate('AI 排烘焙')}
      </Button>
      <Button icon={<SettingOutlined />} onClick={() => dialogs.defaults.open(true)}>
        {translate('养豆天数')}
      </Button>
      <Button
        type="primary"
        icon={<ExportOutlined />}
        disabled={!overview?.total_g}
        onClick={() => dialogs.takeOut.open({ beanId: null, lot: null, all: false })}
      >
        {translate('出库')}
      </Button>
    </>
  );

  return (
    <StockPageFrame className="roasted-page" beanCount={beans.length} totalG={overview?.total_g} tools={tools}>
      {overview && overview.candidates.length > 0 && (
        <RoastCandidates candidates={overview.candidates} onChanged={detail.reload} onFail={actions.fail} />
      )}
      {overview && beans.length === 0 && (
        <StockEmpty
          text={translate('熟豆库存还是空的。')}
          hint={translate(
            '烘完一锅、称好出豆重量，就会自动放进来：养豆中、最佳赏味、快过期一眼看清，卖掉、送样、杯测按克出库，先进先出。',
          )}
        >
          <Button onClick={() => appStore.getState().setPage('history')}>{translate('去历史炉次补填出豆重量')}</Button>
        </StockEmpty>
      )}
      {overview && beans.length > 0 && (
        <>
          <Kpis overview={overview} />
          <StockTools
            searchWidths={[300, 380]}
            placeholder={translate('搜名字、产地、处理法、炉次号')}
            query={query}
            onQuery={setQuery}
            view={filter}
            onView={setFilter}
            views={[
              { value: 'all', label: translate('全部 {0}', beans.length) },
              {
                value: 'attention',
                label: translate('需要处理 {0}', beans.filter((b) => b.alerts.length > 0).length),
              },
            ]}
          />
          {listed.length === 0 ? (
            <p className="small muted">{emptyListText(query, translate('没有需要处理的豆子。'))}</p>
          ) : (
            <PlainTable
              className="stock-table"
              columns={columns()}
              rows={listed}
              rowKey={(b) => b.bean_id}
              rowProps={(b) => ({
                className: 'clickable',
                'aria-expanded': expanded.isOpen(b.bean_id),
                onClick: () => expanded.toggle(b.bean_id),
              })}
              detail={(b) =>
                expanded.isOpen(b.bean_id) ? (
                  <RoastedBeanDetail bean={b} defaults={overview.defaults} actions={actions} />
                ) : null
              }
            />
          )}
        </>
      )}
      <TakeOutDialog
        target={dialogs.takeOut.shown}
        beans={beans}
        onClose={dialogs.takeOut.close}
        onSaved={afterSave(dialogs.takeOut.close)}
      />
      <RoastedCountDialog lot={dialogs.count.shown} onClose={dialogs.count.close} onSaved={afterSave(dialogs.count.close)} />
      <RestDefaultsDialog
        open={dialogs.defaults.shown !== null}
        defaults={overview?.defaults ?? null}
        onClose={dialogs.defaults.close}
        onSaved={afterSave(dialogs.defaults.close)}
      />
      <AdvisorDrawer {...advisor.props} />
    </StockPageFrame>
  );
}
