// The automatic review: the back end's figures against the plan, the curve,
// the flags and the deviations, plus the bean link of an unplanned roast.
import { WarningOutlined } from '@ant-design/icons';
import { Select, Tag } from 'antd';
import type { Bean, Delta, RoastRecord } from '../api/types';
import { ChartLegend, gapSeconds, linkGaps, RoastChart } from '../charts';
import { consistencyScore } from '../figures';
import {
  flavorStyleLabels,
  formatClock,
  formatDelta,
  formatSignedDelta,
  formatTemp,
  formatTempShort,
  tempSuffix,
} from '../format';
import { isFahrenheit, translate, translateMessage, uiLanguage } from '../i18n';
import {
  deltaOf,
  deviationStandsOut,
  judge,
  phaseShares,
  segmentText,
  signedWhole,
  TILE_LIMITS,
  type Judgement,
} from './reviewFigures';

interface Tile {
  label: string;
  value: string;
  detail?: string;
  judgement?: Judgement;
}

function tilesOf(record: RoastRecord): Tile[] {
  const { summary, plan } = record;
  const delta = (key: string) => deltaOf(summary, key);
  const secondsDetail = (d: Delta | undefined) => (d ? translate('{0}{1} 秒', ...signedWhole(d.delta)) : undefined);
  const tiles: Tile[] = [
    {
      label: translate(summary.interrupted ? '记录到' : '总时长'),
      value: formatClock(summary.total_time),
      detail: plan ? translate('方案 {0}', formatClock(plan.drop.t)) : undefined,
      judgement: judge(delta('drop_t')?.delta, TILE_LIMITS.drop_t),
    },
    {
      label: translate('一爆'),
      value: summary.first_crack ? formatClock(summary.first_crack.t) : translate('未标记'),
      detail: secondsDetail(delta('fc_t')),
      judgement: judge(delta('fc_t')?.delta, TILE_LIMITS.fc_t),
    },
    {
      label: translate('发展时间'),
      value: summary.dev_time == null ? '--' : formatClock(summary.dev_time),
      detail: secondsDetail(delta('dev_t')),
      judgement: judge(delta('dev_t')?.delta, TILE_LIMITS.dev_t),
    },
    {
      label: 'DTR',
      value: summary.dtr == null ? '--' : `${summary.dtr.toFixed(1)}%`,
      detail: delta('dtr') ? translate('方案 {0}%', delta('dtr')!.planned.toFixed(1)) : undefined,
      judgement: judge(delta('dtr')?.delta, TILE_LIMITS.dtr),
    },
    {
      label: translate('出豆温'),
      value: summary.drop ? formatTempShort(summary.drop.bt) : '--',
      detail: plan ? translate('方案 {0}', formatTempShort(plan.drop.bt)) : undefined,
      judgement: judge(delta('drop_bt')?.delta, TILE_LIMITS.drop_bt),
    },
  ];
  const consistency = consistencyScore(summary);
  if (consistency) {
    const worst = consistency.worst;
    const worstText = worst
      ? `${translateMessage(worst.label)} ${worst.delta > 0 ? '+' : ''}${
          worst.unit === '°C' ? `${formatDelta(worst.delta)}°` : translate('{0} 秒', Math.round(worst.delta))
        }`
      : translate('都在方案范围内');
    tiles.push({
      label: translate('一致性'),
      value: String(consistency.score),
      detail: worstText,
      judgement: consistency.score >= 85 ? 'ok' : 'warn',
    });
  }
  tiles.push({
    label: translate('平均偏差'),
    value: summary.avg_abs_dev == null ? '--' : `${formatDelta(summary.avg_abs_dev)}°`,
    detail:
      summary.in_band_pct == null
        ? undefined
        : translate('{0}% 时间在 ±{1}° 内', Math.round(summary.in_band_pct), isFahrenheit ? 5.4 : 3),
    judgement: summary.in_band_pct == null ? null : summary.in_band_pct >= 80 ? 'ok' : 'warn',
  });
  return tiles;
}

function Tiles({ record }: { record: RoastRecord }) {
  return (
    <div className="kpis">
      {tilesOf(record).map((tile) => (
        <div className="kpi" key={tile.label}>
          <div className="k" title={tile.label}>{tile.label}</div>
          <div className="v num" title={tile.value}>
            {tile.value}
          </div>
          {tile.detail !== undefined && <div className={`d num ${tile.judgement ?? 'muted'}`}>{tile.detail}</div>}
        </div>
      ))}
    </div>
  );
}

const PHASE_NAMES = { drying: '脱水', maillard: '梅纳', development: '发展' } as const;
const PHASE_CLASSES = { drying: 'ph-dry', maillard: 'ph-mai', development: 'ph-dev' } as const;

function PhaseBar({ record }: { record: RoastRecord }) {
  const shares = phaseShares(record.summary);
  if (!shares) return <div className="muted small">{translate('没有标记转黄或一爆，阶段占比无法计算。')}</div>;
  const { ror_at_fc: rorFc, ror_at_drop: rorDrop } = record.summary;
  return (
    <div>
      <div className="phasebar" aria-label={translate('阶段占比')} role="img">
        {shares.map((s) => (
          <div
            key={s.name}
            className={PHASE_CLASSES[s.name]}
            style={{ width: `${s.pct}%` }}
            title={`${translate(PHASE_NAMES[s.name])} ${formatClock(s.seconds)}`}
          >
            {segmentText(translate(PHASE_NAMES[s.name]), formatClock(s.seconds), s.pct)}
          </div>
        ))}
      </div>
      <div className="phase-legend" style={{ display: 'flex', gap: 12, flexWrap: 'wrap', marginTop: 6 }}>
        {shares.map((s) => (
          <span key={s.name} className="num">
            {translate(PHASE_NAMES[s.name])} {s.pct.toFixed(1)}%
          </span>
        ))}
        {rorFc != null && <span className="num">{translate('一爆 RoR')} {formatDelta(rorFc)}</span>}
        {rorDrop != null && <span className="num">{translate('出豆 RoR')} {formatDelta(rorDrop)}</span>}
      </div>
    </div>
  );
}

function valueText(value: number, unit: string): string {
  if (unit === 's') return formatClock(value);
  if (unit === '°C') return formatTemp(value);
  return `${value.toFixed(1)}${unit}`;
}

function deviationText(delta: Delta): string {
  if (delta.unit === 's') return translate('{0}{1} 秒', ...signedWhole(delta.delta));
  if (delta.unit === '°C') return formatSignedDelta(delta.delta) + tempSuffix;
  return `${delta.delta >= 0 ? '+' : ''}${delta.delta.toFixed(1)}${delta.unit}`;
}

function DeltasTable({ deltas }: { deltas: readonly Delta[] }) {
  const cell = { padding: '6px 4px', textAlign: 'left' as const };
  return (
    <table style={{ width: '100%', fontSize: 13, borderCollapse: 'collapse' }}>
      <thead>
        <tr className="muted">
          <th style={cell}>{translate('指标')}</th>
          <th style={cell}>{translate('方案')}</th>
          <th style={cell}>{translate('实际')}</th>
          <th style={cell}>{translate('偏差')}</th>
        </tr>
      </thead>
      <tbody>
        {deltas.map((d) => (
          <tr key={d.key} style={{ borderTop: '1px solid var(--border)' }}>
            <td style={cell}>{translateMessage(d.label)}</td>
            <td style={cell} className="num">
              {valueText(d.planned, d.unit)}
            </td>
            <td style={cell} className="num">
              {valueText(d.actual, d.unit)}
            </td>
            <td
              style={{ ...cell, color: deviationStandsOut(d) ? 'var(--warn)' : 'var(--text-2)' }}
              className="num"
            >
              {deviationText(d)}
            </td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

interface LinkRowProps {
  record: RoastRecord;
  beans: readonly Bean[];
  locked: boolean;
  onLink(beanId: string | null): void;
}

function LinkRow({ record, beans, locked, onLink }: LinkRowProps) {
  const source = record.source;
  const placeholder = source ? translate('未关联（原名：{0}）', source.label) : translate('未关联');
  const doubts = source?.doubts ?? [];
  return (
    <div className="stack" style={{ gap: 8 }}>
      {source && (
        <div className="source-note">
          {translate('从 Artisan 导入 ·')}{' '}
          <code>
            {source.folder ? `${source.folder}/` : ''}
            {source.file}
          </code>
          <div style={{ display: 'flex', flexWrap: 'wrap', gap: 4, marginTop: 4 }}>
            {(source.notes ?? []).map((note) => (
              <Tag key={`n-${note}`}>{translate('导入时调整：') + translateMessage(note)}</Tag>
            ))}
            {doubts.map((doubt) => (
              <Tag key={`d-${doubt}`} color="warning">
                {translate('标记存疑：') + translateMessage(doubt)}
              </Tag>
            ))}
            {doubts.length > 0 && <Tag color="warning">{translate('分析页的统计默认不算这一锅。')}</Tag>}
          </div>
        </div>
      )}
      {/* A long original name does not fit the field; the row's title shows it whole. */}
      <div className="link-row" title={record.bean_id ? undefined : placeholder}>
        <span className="muted small">{translate('豆子')}</span>
        <Select
          className="pick"
          style={{ minWidth: 220 }}
          allowClear
          showSearch={{ optionFilterProp: 'label' }}
          aria-label={translate('把这一锅关联到豆子')}
          value={record.bean_id ?? undefined}
          placeholder={placeholder}
          disabled={locked}
          notFoundContent={beans.length === 0 ? translate('还没有豆子，先到「方案」页新建') : undefined}
          options={beans.map((b) => ({ value: b.id, label: b.info.name }))}
          onChange={(value: string | undefined) => onLink(value ?? null)}
        />
      </div>
    </div>
  );
}

export interface AutoReviewCardProps {
  record: RoastRecord;
  beans: readonly Bean[];
  adopted: boolean;
  onLink(beanId: string | null): void;
}

export function AutoReviewCard({ record, beans, adopted, onLink }: AutoReviewCardProps) {
  const { summary } = record;
  const gaps = linkGaps(record.samples);
  const gapList = gaps.map((g) => `${formatClock(g.from)}–${formatClock(g.to)}`).join(uiLanguage === 'en' ? ', ' : '、');
  const subtitle =
    (record.flavor ? `${flavorStyleLabels[record.flavor.style]} · ` : '') +
    `${record.batch_g ?? '--'} g · ${translateMessage(record.device ?? '')} ${translate('· 指标由规则计算')}`;
  return (
    <div className="card">
      <div className="card-h">
        <h2>
          #{record.number} {translate('自动复盘')}
        </h2>
        <span className="sub">{subtitle}</span>
      </div>
      <div className="card-b stack">
        {(record.source || !record.plan_id) && (
          <LinkRow record={record} beans={beans} locked={adopted} onLink={onLink} />
        )}
        {summary.interrupted && (
          <div className="hint warn">
            {translate(
              '这一锅没有烘完：App 在烘焙中途退出了，记录停在 {0}，没有出豆。下面的数字只到那一刻为止。',
              formatClock(summary.total_time),
            )}
          </div>
        )}
        {gaps.length > 0 && (
          <div className="hint warn">
            {translate(
              '这一锅有 {0} 段没有读数，共 {1} 秒：{2}。曲线上标成了红色，这几段的 RoR 和偏差不算数。',
              gaps.length,
              Math.round(gapSeconds(gaps)),
              gapList,
            )}
          </div>
        )}
        <Tiles record={record} />
        <PhaseBar record={record} />
        <div>
          <ChartLegend plan={record.plan != null} />
          <RoastChart
            samples={record.samples}
            plan={record.plan}
            events={record.events}
            height={320}
            pad={30}
            ariaLabel={translate('实际曲线与方案对比')}
          />
        </div>
        {(summary.flags ?? []).map((flag, i) => (
          <div className="hint warn" key={`${flag.kind}-${i}`}>
            <WarningOutlined style={{ color: 'var(--warn)', marginRight: 6 }} />
            {translateMessage(flag.text)}
          </div>
        ))}
        {(summary.deltas ?? []).length > 0 && <DeltasTable deltas={summary.deltas} />}
      </div>
    </div>
  );
}
