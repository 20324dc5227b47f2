// Analysis: statistics over the finished roasts a filter selects. The back
// end computes the statistics; the page writes the findings, fits the
// chosen pair and draws the charts.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { Button, Empty, Segmented, Select } from 'antd';
import type { Analysis, AnalysisFilter, AnalysisSummary } from '../api/types';
import { useLatestSource } from '../api/useLatest';
import { translate, translateIn, uiLanguage } from '../i18n';
import { appStore } from '../store';
import { keptReply } from '../shared/keptReply';
import { TopbarSlot } from '../shared/TopbarSlot';
import { FIRST_FILTER, readAnalysis } from './analysisStart';
import { BarChart } from './BarChart';
import { BeanTable } from './BeanTable';
import { FilterBar } from './FilterBar';
import { analysisMetricKeys, isFilterActive, mergeFilter, relationStrength, type FilterChange } from '../figures/analysisMetrics';
import { StatChart } from './StatChart';
import { SummaryCard } from './SummaryCard';
import {
  choosePair,
  chosenGroup,
  flagLabel,
  formatMetric,
  groupName,
  metricLabel,
  metricRow,
  metricUnit,
  monthBars,
  offeredMetrics,
  pointColumns,
  scatterSeries,
  trendSeries,
  type MonthMeasure,
  type PointColumns,
} from './view';
import './analysis.css';

const CHART_PX = 270;
const openReview = (id: string) => appStore.getState().openReview(id);

function Card({ title, sub, right, children }: { title: string; sub?: string; right?: React.ReactNode; children: React.ReactNode }) {
  return (
    <div className="card">
      <div className="card-h">
        <h2>{title}</h2>
        {sub && <span className="sub">{sub}</span>}
        {right && <span className="right">{right}</span>}
      </div>
      <div className="card-b">{children}</div>
    </div>
  );
}

function EmptyCard({ filtered }: { filtered: boolean }) {
  return (
    <div className="card">
      <div className="empty">
        <Empty description={null} />
        <h3>{translate(filtered ? '这个范围里没有烘完的炉次' : '还没有烘完的炉次')}</h3>
        <p>
          {translate(
            filtered ? '放宽上面的筛选条件试试。' : '烘几锅，或者到「设置」里导入 Artisan 的旧记录，这里就有东西看了。',
          )}
        </p>
        {!filtered && (
          <Button type="primary" onClick={() => appStore.getState().openSettings('data')}>
            {translate('去设置里导入')}
          </Button>
        )}
      </div>
    </div>
  );
}

function Tiles({ result, filter }: { result: Analysis; filter: AnalysisFilter }) {
  const o = result.overview;
  const tile = (k: string, v: React.ReactNode, d: string) => (
    <div className="kpi" key={k}>
      <div className="k">{k}</div>
      <div className="v">{v}</div>
      <div className="d muted">{d}</div>
    </div>
  );
  const medians = ['total', 'dtr', 'drop_bt'].flatMap((key) => {
    const row = metricRow(result, key);
    return row
      ? [
          tile(
            translate('{0}（中位数）', metricLabel(key)),
            formatMetric(key, row.median),
            translate('八成在 {0} 到 {1}', formatMetric(key, row.p10), formatMetric(key, row.p90)),
          ),
        ]
      : [];
  });
  return (
    <div className="kpis">
      {tile(translate('烘完的炉次'), o.roasts, translate('最近 30 天 {0} 锅', o.recent_30))}
      {tile(
        translate('豆子数'),
        o.groups,
        translate(chosenGroup(result, filter) ? '只看这一支' : '按豆子或导入时的名字'),
      )}
      {tile(translate('生豆总量'), `${o.green_kg.toFixed(1)} kg`, '')}
      {medians}
      {tile(
        translate('有杯测分数'),
        translate('{0} 锅', o.cupped),
        o.weighed > 0 ? translate('{0} 锅称了熟豆', o.weighed) : translate('还没有称过熟豆'),
      )}
    </div>
  );
}

function MonthsCard({ result }: { result: Analysis }) {
  const [measure, setMeasure] = useState<MonthMeasure>('roasts');
  return (
    <Card
      title={translate('每个月烘了多少')}
      right={
        <Segmented
          size="small"
          value={measure}
          onChange={(v) => setMeasure(v as MonthMeasure)}
          options={[
            { value: 'roasts', label: translate('锅数') },
            { value: 'green_kg', label: translate('生豆 kg') },
          ]}
        />
      }
    >
      <BarChart
        bars={monthBars(result, measure)}
        kind={measure === 'roasts' ? 'count' : ''}
        label={translate(measure === 'roasts' ? '每个月的锅数' : '每个月烘的生豆公斤数')}
      />
    </Card>
  );
}

interface ChartCardProps {
  result: Analysis;
  offered: string[];
  columns: PointColumns;
}

function TrendCard({ result, offered, columns }: ChartCardProps) {
  const [wanted, setWanted] = useState('total');
  const key = offered.includes(wanted) ? wanted : offered[0] ?? 'total';
  // The series lasts as long as the reply's points and the metric; a new
  // summary or a hover leaves it be.
  const { points, monthly } = result;
  const series = useMemo(() => trendSeries({ points, monthly }, key, columns), [points, monthly, key, columns]);
  const row = metricRow(result, key);
  const f = (v: number | null) => formatMetric(key, v);
  return (
    <Card
      title={translate('随时间的变化')}
      sub={translate('每个点是一锅，线是每个月的中位数。点一下打开那一锅。')}
    >
      <Segmented
        className="metric-pick"
        size="small"
        value={key}
        onChange={(v) => setWanted(String(v))}
        options={offered.map((m) => ({ value: m, label: metricLabel(m) }))}
      />
      <StatChart
        series={series}
        xKind="day"
        yKind={metricUnit(key)}
        height={CHART_PX}
        label={translate('{0}随时间的变化', metricLabel(key))}
        onOpen={openReview}
      />
      {row && (
        <p className="muted small">
          {translate(
            '{0}：中位数 {1}，八成的炉次在 {2} 到 {3} 之间，最低 {4}，最高 {5}（{6} 锅有这项数据）。',
            metricLabel(key),
            f(row.median),
            f(row.p10),
            f(row.p90),
            f(row.min),
            f(row.max),
            row.n,
          )}
        </p>
      )}
    </Card>
  );
}

/** The line under the scatter: what is plotted and how the two go together. */
export function pairText(x: string, y: string, n: number, r: number | null): string {
  const [xl, yl] = [metricLabel(x), metricLabel(y)];
  // English sentences need a space between them; Chinese ones do not.
  const head = translate('横轴{0}，纵轴{1}，{2} 锅两项都有。', xl, yl, n) + (uiLanguage === 'en' ? ' ' : '');
  if (r === null) {
    return head + translate(x === y ? '换一个指标来比。' : '不到 8 锅，或者其中一项没有变化，算不出关系。');
  }
  const clause = Math.abs(r) >= 0.2 ? translate('：{0}越高，{1}{2}', xl, yl, translate(r > 0 ? '也越高' : '越低')) : '';
  return head + translate('{0}（r = {1}）{2}。一起变化不等于因果。', translate(relationStrength(r).text), r.toFixed(2), clause);
}

function PairCard({ result, offered, columns }: ChartCardProps) {
  const [wanted, setWanted] = useState<[string, string] | null>(null);
  const [x, y] = choosePair(result, offered, wanted);
  const { points } = result;
  const series = useMemo(() => scatterSeries({ points }, x, y, columns), [points, x, y, columns]);
  const options = offered.map((m) => ({ value: m, label: metricLabel(m) }));
  return (
    <Card
      title={translate('两个指标的关系')}
      right={
        <span className="filters">
          <Select style={{ width: 120 }} size="small" aria-label={translate('横轴指标')} value={x} options={options} onChange={(v: string) => setWanted([v, y])} />
          {translate('对')}
          <Select style={{ width: 120 }} size="small" aria-label={translate('纵轴指标')} value={y} options={options} onChange={(v: string) => setWanted([x, v])} />
        </span>
      }
    >
      <StatChart
        series={series}
        xKind={metricUnit(x)}
        yKind={metricUnit(y)}
        height={CHART_PX}
        label={translate('{0}和{1}的关系', metricLabel(x), metricLabel(y))}
        onOpen={openReview}
      />
      <p className="muted small">{pairText(x, y, series.dots.length, series.fit?.r ?? null)}</p>
    </Card>
  );
}

function FlagsCard({ result }: { result: Analysis }) {
  return (
    <Card title={translate('RoR 的问题多不多')} sub={translate('出现在多少锅里')}>
      {result.flags.length === 0 ? (
        <p className="muted">{translate('这些炉次里没有标出 RoR 的问题。')}</p>
      ) : (
        <div className="flag-bars stack">
          {result.flags.map((f) => (
            <div key={f.kind} className="row" title={translate('{0} 锅，占 {1}%', f.roasts, f.share_pct.toFixed(1))}>
              <span>{flagLabel(f.kind)}</span>
              <span className="track">
                <span className="fill" style={{ display: 'block', width: `${Math.max(1, f.share_pct)}%` }} />
              </span>
              <span>
                <b>{f.roasts}</b> {translateIn('count', '锅', f.roasts)}
              </span>
              <span className="muted">{Math.round(f.share_pct)}%</span>
            </div>
          ))}
        </div>
      )}
    </Card>
  );
}

function TopbarFacts({ result, filter }: { result: Analysis | null; filter: AnalysisFilter }) {
  if (!result || result.overview.roasts === 0) return null;
  const o = result.overview;
  const group = chosenGroup(result, filter);
  return (
    <span className="muted small">
      {translate('{0} 锅 · {1} 到 {2}{3}', o.roasts, o.first_day ?? '', o.last_day ?? '', group ? ` · ${groupName(group)}` : '')}
    </span>
  );
}

// The figures last shown, for the page shown again (shared/keptReply.ts).
const kept = keptReply<Analysis>();
const keyOf = (filter: AnalysisFilter) => JSON.stringify(filter);

export function AnalysisPage() {
  const [filter, setFilter] = useState<AnalysisFilter>(FIRST_FILTER);
  const [result, setResult] = useState<Analysis | null>(() => kept.get(keyOf(FIRST_FILTER)));
  const [loading, setLoading] = useState(true);
  const [requestId, setRequestId] = useState<string | null>(null);
  const [anchor, setAnchor] = useState<HTMLDivElement | null>(null);
  const source = useLatestSource();
  // The filter the held result answers; a summary is attached only to it.
  const shownFilter = useRef(filter);
  const currentFilter = useRef(filter);
  currentFilter.current = filter;

  useEffect(() => {
    setLoading(true);
    source
      .run(() => readAnalysis(filter))
      .then((reply) => {
        if (reply.stale) return;
        shownFilter.current = filter;
        setResult(kept.keep(keyOf(filter), reply.value));
        setLoading(false);
      })
      .catch(() => setLoading(false));
  }, [filter, source]);

  const change = useCallback((c: FilterChange) => setFilter((f) => mergeFilter(f, c)), []);
  const attach = useCallback((summary: AnalysisSummary, asked: AnalysisFilter) => {
    if (currentFilter.current !== asked || shownFilter.current !== asked) return;
    setResult((r) => (r ? kept.keep(keyOf(asked), { ...r, summary }) : r));
  }, []);

  const offered = result ? offeredMetrics(result, analysisMetricKeys) : [];
  const points = result?.points;
  const columns = useMemo(() => pointColumns(points ?? []), [points]);
  const empty = !loading && result?.overview.roasts === 0;

  return (
    <div className="stack analysis" ref={setAnchor}>
      <TopbarSlot anchor={anchor}>
        <TopbarFacts result={result} filter={filter} />
      </TopbarSlot>
      <FilterBar filter={filter} result={result} change={change} />
      {empty && <EmptyCard filtered={isFilterActive(filter)} />}
      {!empty && result && (
        <>
          <Tiles result={result} filter={filter} />
          <div className="analysis-2">
            <MonthsCard result={result} />
            <SummaryCard
              result={result}
              filter={filter}
              requestId={requestId}
              setRequestId={setRequestId}
              attach={attach}
            />
          </div>
          <TrendCard result={result} offered={offered} columns={columns} />
          <div className="analysis-2">
            <PairCard result={result} offered={offered} columns={columns} />
            <FlagsCard result={result} />
          </div>
          <Card
            title={translate('按豆子看')}
            sub={translate('数字是中位数，± 是锅与锅之间的波动（3 锅以上才算）。点一行只看这支豆。')}
          >
            <BeanTable
              groups={result.groups}
              chosen={filter.group}
              choose={(group) => change({ group })}
              open={openReview}
            />
          </Card>
        </>
      )}
    </div>
  );
}
