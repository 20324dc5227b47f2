// Green stock: every delivery as a lot, what is left per bean, how long it
// lasts, what it is worth and what needs attention. The balances are the back
// end's; after each change the page reads the whole overview again.
import { useCallback, useEffect, useState } from 'react';
import { DownloadOutlined, PlusOutlined, SearchOutlined } from '@ant-design/icons';
import { App, Button, Empty, Segmented, Select, Switch, Tooltip } from 'antd';
import Input from 'antd/es/input/Input';
import { AdvisorDrawer, Sparkle, useAdvisorDrawer } from '../advisor';
import { backendApi, errorText } from '../api';
import type { Bean, BeanStock, Lot, StockOverview } from '../api/types';
import { useLatestSource } from '../api/useLatest';
import { translate, uiLanguage } from '../i18n';
import { gramsText, MAX_CARD_BEANS, moneyText, type StockGrouping, type StockView } from '../stock';
import { readStorage, useAppStore, writeStorage } from '../store';
import { useStockSynced } from '../shared/stockPage';
import { TopbarSlot } from '../shared/TopbarSlot';
import { BatchCountDialog } from './BatchCountDialog';
import {
  allSuppliers,
  beansWithoutStock,
  EMPTY_GROUP_TEXTS,
  filterCounts,
  listedGroups,
  readViewMode,
  shownView,
  usedIn30Days,
  VIEW_KEY,
  type ViewMode,
} from './greenView';
import { LotCountDialog } from './LotCountDialog';
import { LotForm, type LotFormTarget } from './LotForm';
import { StockBeanCard, StockBeanDrawer, StockTable } from './StockTable';
import type { StockActions } from './StockBeanDetail';
import '../shared/stockPages.css';
import './green.css';



function useGreenData(reloads: number) {
  const { message } = App.useApp();
  const [overview, setOverview] = useState<StockOverview | null>(null);
  const [beans, setBeans] = useState<Bean[]>([]);
  const overviewReads = useLatestSource();
  const beanReads = useLatestSource();
  useEffect(() => {
    overviewReads.run(backendApi.stockOverview).then(
      (r) => !r.stale && setOverview(r.value),
      (e) => void message.error(errorText(e)),
    );
    beanReads.run(backendApi.listBeans).then(
      (r) => !r.stale && setBeans(r.value),
      () => {},
    );
  }, [reloads, overviewReads, beanReads, message]);
  return { overview, beans };
}


function Kpis({ overview, currency }: { overview: StockOverview; currency: string }) {
  const alerts = overview.alerts;
  return (
    <div className="kpis stock-kpis">
      <div className="kpi">
        <div className="k">{translate('库存合计')}</div>
        <div className="v">{gramsText(overview.total_g)}</div>
      </div>
      <div className="kpi">
        <div className="k">{translate('库存价值')}</div>
        <div className="v">{moneyText(currency, overview.total_value)}</div>
        {overview.unpriced_g > 0.5 && (
          <div className="d warn">{translate('另有 {0} 没填单价', gramsText(overview.unpriced_g))}</div>
        )}
      </div>
      <div className="kpi">
        <div className="k">{translate('近 30 天用掉')}</div>
        <div className="v">{gramsText(usedIn30Days(overview))}</div>
      </div>
      <div className="kpi">
        <div className="k">{translate('需要注意')}</div>
        <div className={`v ${alerts ? 'warn-text' : ''}`}>{alerts}</div>
        <div className={`d ${alerts ? 'warn' : 'ok'}`}>
          {alerts ? translate('点「需要处理」只看这些') : translate('都还够用')}
        </div>
      </div>
    </div>
  );
}

function emptyListText(query: string, filter: StockView): string {
  if (query.trim()) return translate('没有找到「{0}」。', query);
  if (filter === 'attention') return translate('没有需要处理的豆子。');
  if (filter === 'archived') return translate('还没有用完归档的豆子。');
  return translate('没有在库的豆子。');
}

export function GreenStockPage() {
  const advisor = useAdvisorDrawer();
  const { message } = App.useApp();
  const currency = useAppStore((s) => s.info?.prefs.currency) || '¥';
  const [reloads, setReloads] = useState(0);
  const reload = useCallback(() => setReloads((n) => n + 1), []);
  const { overview, beans } = useGreenData(reloads);
  useStockSynced(reload);

  const [viewMode, setViewMode] = useState<ViewMode>(() => readViewMode(readStorage(VIEW_KEY)));
  const [query, setQuery] = useState('');
  const [filter, setFilter] = useState<StockView>('stock');
  const [grouping, setGrouping] = useState<StockGrouping>('none');
  const [showClosed, setShowClosed] = useState(false);
  const [formTarget, setFormTarget] = useState<LotFormTarget | null>(null);
  const [counting, setCounting] = useState<Lot | null>(null);
  const [batchOpen, setBatchOpen] = useState(false);
  const [drawerId, setDrawerId] = useState<string | null>(null);
  const [anchor, setAnchor] = useState<HTMLDivElement | null>(null);

  const actions: StockActions = {
    currency,
    reloads,
    reload,
    receive: (beanId) => setFormTarget({ beanId }),
    edit: (lot) => setFormTarget({ lot }),
    count: setCounting,
    fail: (e) => void message.error(errorText(e)),
  };

  const chooseView = (mode: ViewMode) => {
    setViewMode(mode);
    writeStorage(VIEW_KEY, mode);
  };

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
  const view = shownView(viewMode, allBeans);

  const topbar = (
    <>
      <span className="muted small">
        {counts.stock > 0 ? translate('{0} 支豆子 · 合计 {1}', counts.stock, gramsText(overview?.total_g)) : ''}
      </span>
      <div className="right stock-top">
        <Segmented
          aria-label={translate('怎么显示')}
          size="small"
          value={viewMode}
          onChange={(v) => chooseView(v as ViewMode)}
          options={[
            {
              value: 'auto',
              label: (
                <Tooltip title={translate('{0} 支以内用卡片，多了用表格', MAX_CARD_BEANS)}>
                  {translate('自动')}
                </Tooltip>
              ),
            },
            { value: 'table', label: translate('表格') },
            { value: 'cards', label: translate('卡片') },
          ]}
        />
        <Button icon={<Sparkle />} disabled={!hasBeans} onClick={() => advisor.open('purchase')}>
          {translate('AI 助手')}
        </Button>
        <Button disabled={counts.stock === 0} onClick={() => setBatchOpen(true)}>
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
      </div>
    </>
  );

  return (
    <div className="green-page stock-page" ref={setAnchor}>
      <TopbarSlot anchor={anchor} fallback="topbar">
        {topbar}
      </TopbarSlot>
      {overview && !hasBeans && (
        <div className="card stock-empty">
          <Empty
            description={
              <>
                {translate('还没有记库存。')}
                <br />
                <span className="small muted">
                  {translate(
                    '每到一批生豆记一次入库：重量、单价、运费。之后每烘一锅自动扣掉批量，算出每公斤熟豆的真实成本，快用完时提醒你。',
                  )}
                </span>
              </>
            }
          >
            <Button type="primary" onClick={() => actions.receive('')}>
              {translate('记第一批入库')}
            </Button>
          </Empty>
        </div>
      )}
      {overview && hasBeans && (
        <>
          <Kpis overview={overview} currency={currency} />
          <div className="stock-tools">
            <Input
              allowClear
              style={{ width: uiLanguage === 'en' ? 440 : 340 }}
              prefix={<SearchOutlined />}
              placeholder={translate('搜名字、产地、处理法、供应商、批次号')}
              aria-label={translate('搜索豆子')}
              value={query}
              onChange={(e) => setQuery(e.target.value)}
            />
            <Segmented
              aria-label={translate('只看')}
              value={filter}
              onChange={(v) => setFilter(v as StockView)}
              options={[
                { value: 'stock', label: translate('在库 {0}', counts.stock) },
                { value: 'attention', label: translate('需要处理 {0}', counts.attention) },
                { value: 'archived', label: translate('已用完 {0}', counts.archived) },
              ]}
            />
            <Select
              aria-label={translate('分组')}
              style={{ width: 130 }}
              value={grouping}
              onChange={setGrouping}
              options={[
                { value: 'none', label: translate('不分组') },
                { value: 'origin', label: translate('按产地') },
                { value: 'process', label: translate('按处理法') },
                { value: 'supplier', label: translate('按供应商') },
              ]}
            />
            {view === 'cards' && (
              <label className="right small stock-switch">
                <Switch size="small" checked={showClosed} onChange={setShowClosed} />
                {translate('显示已归档批次')}
              </label>
            )}
          </div>
          <BeanList
            beans={allBeans}
            query={query}
            filter={filter}
            grouping={grouping}
            view={view}
            showClosed={showClosed}
            actions={actions}
            onOpen={setDrawerId}
          />
          <UnlistedBeans beans={beans} overview={overview} />
        </>
      )}
      <StockBeanDrawer
        bean={view === 'table' ? (allBeans.find((b) => b.bean_id === drawerId) ?? null) : null}
        actions={actions}
        onClose={() => setDrawerId(null)}
      />
      <LotForm
        target={formTarget}
        beans={beans}
        suppliers={allSuppliers(overview)}
        currency={currency}
        onClose={() => setFormTarget(null)}
        onSaved={() => {
          setFormTarget(null);
          reload();
        }}
      />
      <LotCountDialog
        lot={counting}
        onClose={() => setCounting(null)}
        onSaved={() => {
          setCounting(null);
          reload();
        }}
      />
      <BatchCountDialog
        open={batchOpen}
        beans={allBeans}
        onClose={() => setBatchOpen(false)}
        onSaved={() => {
          setBatchOpen(false);
          reload();
        }}
      />
      <AdvisorDrawer
        {...advisor.props}
        onReceive={(beanId) => {
          advisor.props.onClose();
          actions.receive(beanId ?? '');
        }}
      />
    </div>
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
    return <p className="small muted">{emptyListText(query, filter)}</p>;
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
