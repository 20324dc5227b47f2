// The comparison card: the selected roasts read afresh whenever the
// selection changes (newest read wins), their curves and key figures side
// by side, differences against the first.
import { useEffect, useMemo, useState, type ReactNode } from 'react';
import { CloseOutlined } from '@ant-design/icons';
import { Button, Spin } from 'antd';
import { errorText } from '../api';
import { backendApi } from '../api/backendApi';
import type { Point, RoastRecord, RoastRow } from '../api/types';
import { useLatestSource } from '../api/useLatest';
import { formatClock, formatDateTime, formatDelta, formatTempShort, tempSuffix, toDisplayDelta } from '../format';
import { translate } from '../i18n';
import { clockOrDash } from './HistoryTable';
import { CompareChart, SERIES_COLORS, type ComparedRoast } from './CompareChart';
import { differenceText, shownBeanName, type DiffKind } from './compare';

type Read = { state: 'reading' } | { state: 'failed'; error: string } | { state: 'read'; records: RoastRecord[] };

function useRecords(ids: readonly string[]): Read {
  const [read, setRead] = useState<Read>({ state: 'reading' });
  const reads = useLatestSource();
  const key = ids.join(',');
  useEffect(() => {
    setRead({ state: 'reading' });
    const wanted = key.split(',');
    reads.run(() => Promise.all(wanted.map((id) => backendApi.getRoast(id)))).then(
      (reply) => !reply.stale && setRead({ state: 'read', records: reply.value }),
      (error) => setRead({ state: 'failed', error: errorText(error) }),
    );
  }, [key, reads]);
  return read;
}

function pointText(point: Point | null | undefined): string {
  return point ? `${formatClock(point.t)} · ${formatTempShort(point.bt)}` : '--';
}

interface FigureRow {
  label: string;
  cell: (r: RoastRecord, row: RoastRow | undefined) => string;
  value?: (r: RoastRecord) => number | null | undefined;
  kind?: DiffKind;
  decimals?: 0 | 1;
}

const FIGURE_ROWS: FigureRow[] = [
  { label: '豆子', cell: (_r, row) => shownBeanName(row) ?? translate('未关联') },
  { label: '时间', cell: (r) => formatDateTime(r.created_at) },
  { label: '批量', cell: (r) => (r.batch_g != null ? `${r.batch_g} g` : '--') },
  {
    label: '入豆温',
    cell: (r) => formatTempShort(r.summary.charge_bt),
    value: (r) => r.summary.charge_bt,
    kind: 'temp',
    decimals: 1,
  },
  { label: '回温点', cell: (r) => pointText(r.summary.tp), value: (r) => r.summary.tp?.t, kind: 'seconds', decimals: 0 },
  { label: '转黄', cell: (r) => pointText(r.summary.yellow), value: (r) => r.summary.yellow?.t, kind: 'seconds', decimals: 0 },
  {
    label: '一爆',
    cell: (r) => pointText(r.summary.first_crack),
    value: (r) => r.summary.first_crack?.t,
    kind: 'seconds',
    decimals: 0,
  },
  {
    label: '出豆',
    cell: (r) => (r.summary.interrupted ? translate('中断，没有出豆') : pointText(r.summary.drop)),
    value: (r) => r.summary.drop?.t,
    kind: 'seconds',
    decimals: 0,
  },
  { label: '发展时间', cell: (r) => clockOrDash(r.summary.dev_time), value: (r) => r.summary.dev_time, kind: 'seconds', decimals: 0 },
  {
    label: 'DTR',
    cell: (r) => (r.summary.dtr != null ? `${r.summary.dtr.toFixed(1)}%` : '--'),
    value: (r) => r.summary.dtr,
    kind: 'percent',
    decimals: 1,
  },
  { label: '一爆时 RoR', cell: (r) => formatDelta(r.summary.ror_at_fc) },
  { label: '出豆时 RoR', cell: (r) => formatDelta(r.summary.ror_at_drop) },
  { label: '杯测总分', cell: (_r, row) => (row?.score != null ? String(row.score) : '--') },
];

function Swatch({ index }: { index: number }) {
  return <span className="sq" style={{ background: `var(${SERIES_COLORS[index]})` }} />;
}

function FigureTable({ records, rows }: { records: RoastRecord[]; rows: ReadonlyMap<string, RoastRow> }) {
  const base = records[0];
  const seconds = translate(' 秒');
  const cells: ReactNode[] = [<span key="corner" />];
  records.forEach((r, i) => {
    cells.push(
      <b key={`head-${r.id}`} className="compare-head">
        <Swatch index={i} />#{r.number}
      </b>,
    );
  });
  for (const figure of FIGURE_ROWS) {
    cells.push(
      <span key={`label-${figure.label}`} className="muted">
        {translate(figure.label)}
      </span>,
    );
    records.forEach((r, i) => {
      const diff =
        i > 0 && figure.value && figure.kind
          ? differenceText(figure.value(r), figure.value(base), figure.kind, figure.decimals ?? 0, { delta: toDisplayDelta }, seconds)
          : null;
      cells.push(
        <span key={`${figure.label}-${r.id}`}>
          {figure.cell(r, rows.get(r.id))}
          {diff && <span className="muted small history-diff">{diff}</span>}
        </span>,
      );
    });
  }
  return (
    <div className="compare-table history-compare-grid" style={{ gridTemplateColumns: `110px repeat(${records.length}, minmax(0, 1fr))` }}>
      {cells}
    </div>
  );
}

function Legend({ records, rows }: { records: RoastRecord[]; rows: ReadonlyMap<string, RoastRow> }) {
  return (
    <div className="compare-head history-legend">
      {records.map((r, i) => (
        <span key={r.id}>
          <Swatch index={i} />#{r.number} · {shownBeanName(rows.get(r.id)) ?? translate('未关联')} ·{' '}
          {formatDateTime(r.created_at).slice(0, 10)}
        </span>
      ))}
    </div>
  );
}

export function CompareRoasts({ ids, rows, onClose }: { ids: readonly string[]; rows: readonly RoastRow[]; onClose(): void }) {
  const read = useRecords(ids);
  const byId = useMemo(() => new Map(rows.map((row) => [row.id, row])), [rows]);
  const records = read.state === 'read' ? read.records : null;
  const compared = useMemo<ComparedRoast[]>(
    () => (records ?? []).map((r) => ({ samples: r.samples, events: r.events, summary: r.summary, label: `#${r.number}` })),
    [records],
  );

  if (read.state === 'failed') {
    return (
      <div className="hint warn" role="alert">
        {translate('读不到要对比的炉次：')}
        {read.error}
      </div>
    );
  }
  if (!records) {
    return (
      <div className="card history-compare-wait">
        <Spin />
      </div>
    );
  }
  return (
    <div className="card" aria-label={translate('对比 {0} 锅', records.length)} role="region">
      <div className="card-h">
        <h2>{translate('对比 {0} 锅', records.length)}</h2>
        <span className="sub">
          {translate('曲线在入豆时刻对齐。空心圆是一爆，差值是和 #{0} 比。', records[0].number)}
        </span>
        <div className="right">
          <Button type="text" size="small" icon={<CloseOutlined />} onClick={onClose}>
            {translate('关闭对比')}
          </Button>
        </div>
      </div>
      <div className="card-b history-compare-body">
        <Legend records={records} rows={byId} />
        <div>
          <div className="section-label">{translate('豆温 BT（{0}）', tempSuffix)}</div>
          <CompareChart roasts={compared} measure="bt" height={300} />
        </div>
        <div>
          <div className="section-label">{translate('RoR（{0}/分）', tempSuffix)}</div>
          <CompareChart roasts={compared} measure="ror" height={190} />
        </div>
        <FigureTable records={records} rows={byId} />
      </div>
    </div>
  );
}
