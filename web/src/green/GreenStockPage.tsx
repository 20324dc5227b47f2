// Green stock: every delivery as a lot, what is left per bean, how long it
// lasts, what it is worth and what needs attention. The balances are the back
// end's; after each change the page reads the whole overview again.
import type { ReactNode } from 'react';
import { DownloadOutlined, PlusOutlined } from '@ant-design/icons';
import { App, Button, Segmented, Select, Switch, Tooltip } from 'antd';
import { AdvisorDrawer, Sparkle, useAdvisorDrawer } from '../advisor';
import { backendApi } from '../api';
import type { Bean, BeanStock, StockOverview } from '../api/types';
import { translate } from '../i18n';
import { gramsText, MAX_CARD_BEANS, moneyText, type StockGrouping, type StockView } from '../stock';
import {
  AttentionKpi,
  emptyListText,
  Kpi,
  StockEmpty,
  StockKpis,
  StockPageFrame,
  StockTools,
} from '../stock/StockPage';
import { BatchCountDialog } from './BatchCountDialog';
import {
  allSuppliers,
  beansWithoutStock,
  EMPTY_GROUP_TEXTS,
  filterCounts,
  listedGroups,
  shownView,
  usedIn30Days,
  type ViewMode,
} from './greenView';
import { LotCountDialog } from './LotCountDialog';
import { LotForm } from './LotForm';
import { StockBeanCard, StockBeanDrawer, StockTable } from './StockTable';
import type { StockActions } from './StockBeanDetail';
import { useGreenData, useGreenDialogs, useGreenListView } from './useGreenStock';
import './green.css';

function Kpis({ overview, currency }: { overview: StockOverview; currency: string }) {
  return (
    <StockKpis>
      <Kpi label={translate('库存合计')} value={gramsText(overview.total_g)} />
      <Kpi
        label={translate('库存价值')}
        value={moneyText(currency, overview.total_value)}
        note={overview.unpriced_g > 0.5 ? translate('另有 {0} 没填单价', gramsText(overview.unpriced_g)) : undefined}
        noteClass="warn"
      />
      <Kpi label={translate('近 30 天用掉')} value={gramsText(usedIn30Days(overview))} />
      <AttentionKpi alerts={overview.alerts} some={translate('点「需要处理」只看这些')} none={translate('都还够用')} />
    </StockKpis>
  );
}

function emptyViewText(filter: StockView): string {
  if (filter === 'attention') return translate('没有需要处理的豆子。');
  if (filter === 'archived') return translate('还没有用完归档的豆子。');
  return translate('没有在库的豆子。');
}

const VIEW_MODES = (): { value: ViewMode; label: ReactNode }[] => [
  {
    value: 'auto',
    label: <Tooltip title={translate('{0} 支以内用卡片，多了用表格', MAX_CARD_BEANS)}>{translate('自动')}</Tooltip>,
  },
  { value: 'table', label: translate('表格') },
  { value: 'cards', label: translate('卡片') },
];

const GROUPINGS = (): { value: StockGrouping; label: string }[] => [
  { value: 'none', label: translate('不分组') },
  { value: 'origin', label: translate('按产地') },
  { value: 'process', label: translate('按处理法') },
  { value: 'supplier', label: translate('按供应商') },
];

export function GreenStockPage() {
  const advisor = useAdvisorDrawer();
  const { message } = App.useApp();
  const { overview, beans, detail, afterSave } = useGreenData();
  const list = useGreenListView();
  const dialogs = useGreenDialogs(detail);
  const { actions } = dialogs;

  const exportTable = async () => {
    try {
      const path = await backendApi.exportStock();
      if (path) void message.success(translate('已导出到 {0}', path));
    } catch (e) {
      actions.fail(e);
    }
  };

  const allBeans = overview?.beans ?? [];
  const counts = filterCounts(allBeans);
  const hasBeans = allBeans.length > 0;
  const view = shownView(list.viewMode, allBeans);

  const tools = (
    <>
      <Segmented
        aria-label={translate('怎么显示')}
        size="small"
        value={list.viewMode}
        onChange={(v) => list.chooseView(v as ViewMode)}
        options={VIEW_MODES()}
      />
      <Button icon={<Sparkle />} disabled={!hasBeans} onClick={() => advisor.open('purchase')}>
        {translate('AI 助手')}
      </Button>
      <Button disabled={counts.stock === 0} onClick={() => dialogs.batch.open(true)}>
        {translate('盘点')}
      </Button>
      <Button
        icon={<DownloadOutlined />}
        aria-label={translate('导出表格')}
        title={translate('导出表格')}
        disabled={!hasBeans}
        onClick={() => void exportTable()}
      >
        <span className="wide-only">{translate('导出表格')}</span>
      </Button>
      <Button type="primary" icon={<PlusOutlined />} onClick={() => actions.receive('')}>
        {translate('生豆入库')}
      </Button>
    </>
  );

  return (
    <StockPageFrame className="green-page" beanCount={counts.stock} totalG={overview?.total_g} tools={tools}>
      {overview && !hasBeans && (
        <StockEmpty
          text={translate('还没有记库存。')}
          hint={translate(
            '每到一批生豆记一次入库：重量、单价、运费。之后每烘一锅自动扣掉批量，算出每公斤熟豆的真实成本，快用完时提醒你。',
          )}
        >
          <Button type="primary" onClick={() => actions.receive('')}>
            {translate('记第一批入库')}
          </Button>
        </StockEmpty>
      )}
      {overview && hasBeans && (
        <>
          <Kpis overview={overview} currency={actions.currency} />
          <StockTools
            searchWidths={[340, 440]}
            placeholder={translate('搜名字、产地、处理法、供应商、批次号')}
            query={list.query}
            onQuery={list.setQuery}
            view={list.filter}
            onView={list.setFilter}
            views={[
              { value: 'stock', label: translate('在库 {0}', counts.stock) },
              { value: 'attention', label: translate('需要处理 {0}', counts.attention) },
              { value: 'archived', label: translate('已用完 {0}', counts.archived) },
            ]}
          >
            <Select
              aria-label={translate('分组')}
              style={{ width: 130 }}
              value={list.grouping}
              onChange={list.setGrouping}
              options={GROUPINGS()}
            />
            {view === 'cards' && (
              <label className="right small stock-switch">
                <Switch size="small" checked={list.showClosed} onChange={list.setShowClosed} />
                {translate('显示已归档批次')}
              </label>
            )}
          </StockTools>
          <BeanList
            beans={allBeans}
            query={list.query}
            filter={list.filter}
            grouping={list.grouping}
            view={view}
            showClosed={list.showClosed}
            actions={actions}
            onOpen={dialogs.drawer.open}
          />
          <UnlistedBeans beans={beans} overview={overview} />
        </>
      )}
      <StockBeanDrawer
        bean={view === 'table' ? (allBeans.find((b) => b.bean_id === dialogs.drawer.shown) ?? null) : null}
        actions={actions}
        onClose={dialogs.drawer.close}
      />
      <LotForm
        target={dialogs.form.shown}
        beans={beans}
        suppliers={allSuppliers(overview)}
        currency={actions.currency}
        onClose={dialogs.form.close}
        onSaved={afterSave(dialogs.form.close)}
      />
      <LotCountDialog lot={dialogs.count.shown} onClose={dialogs.count.close} onSaved={afterSave(dialogs.count.close)} />
      <BatchCountDialog
        open={dialogs.batch.shown !== null}
        beans={allBeans}
        onClose={dialogs.batch.close}
        onSaved={afterSave(dialogs.batch.close)}
      />
      <AdvisorDrawer
        {...advisor.props}
        onReceive={(beanId) => {
          advisor.props.onClose();
          actions.receive(beanId ?? '');
        }}
      />
    </StockPageFrame>
  );
}

interface BeanListProps {
  beans: readonly BeanStock[];
  query: string;
  filter: StockView;
  grouping: StockGrouping;
  view: 'table' | 'cards';
  showClosed: boolean;
  actions: StockActions;
  onOpen(beanId: string): void;
}

function BeanList({ beans, query, filter, grouping, view, showClosed, actions, onOpen }: BeanListProps) {
  const groups = listedGroups(beans, query, filter, grouping);
  if (groups.every(([, list]) => list.length === 0)) {
    return <p className="small muted">{emptyListText(query, emptyViewText(filter))}</p>;
  }
  return (
    <>
      {groups.map(([key, list]) => (
        <section className="stock-group" key={key}>
          {grouping !== 'none' && (
            <h3>
              {key || translate(EMPTY_GROUP_TEXTS[grouping])}{' '}
              <span className="small muted">
                {translate(
                  '{0} 支 · {1}',
                  list.length,
                  gramsText(list.reduce((sum, b) => sum + b.stock_g, 0)),
                )}
              </span>
            </h3>
          )}
          {view === 'table' ? (
            <StockTable beans={list} actions={actions} onOpen={onOpen} />
          ) : (
            list.map((bean) => (
              <StockBeanCard key={bean.bean_id} bean={bean} showClosed={showClosed} actions={actions} />
            ))
          )}
        </section>
      ))}
    </>
  );
}

function UnlistedBeans({ beans, overview }: { beans: readonly Bean[]; overview: StockOverview }) {
  const names = beansWithoutStock(beans, overview);
  if (names.length === 0) return null;
  return (
    <p className="small muted">
      {translate('没记库存的豆子：{0}。点「生豆入库」就能开始记。', names.join(translate('、')))}
    </p>
  );
}
