// The choice of roasts the page analyses.
import { Switch, Tooltip } from 'antd';
import type { Analysis, AnalysisFilter } from '../api/types';
import { translate } from '../i18n';
import { DateRangeField } from '../shared/DateRangeField';
import { ChoiceFilter, Filters, FolderFilter } from '../shared/Filters';
import type { FilterChange } from '../figures/analysisMetrics';
import { groupName } from './view';

interface FilterBarProps {
  filter: AnalysisFilter;
  result: Analysis | null;
  change(change: FilterChange): void;
}


export function FilterBar({ filter, result, change }: FilterBarProps) {
  const overview = result?.overview;
  const doubtful = overview?.doubtful ?? 0;
  return (
    <Filters label={translate('选择要分析的炉次')}>
      <DateRangeField
        value={filter.from && filter.to ? [filter.from, filter.to] : null}
        onChange={(range) => change({ from: range?.[0] ?? null, to: range?.[1] ?? null })}
      />
      <ChoiceFilter
        label={translate('按来源筛选')}
        placeholder={translate('全部来源')}
        style={{ width: 150 }}
        value={filter.source ?? null}
        onChange={(source) => change({ source })}
        options={[
          { value: 'app', label: translate('这个 App 记录的') },
          { value: 'imported', label: translate('导入的') },
        ]}
      />
      <FolderFilter
        folders={result?.folders ?? []}
        style={{ minWidth: 140 }}
        value={filter.folder ?? null}
        onChange={(folder) => change({ folder })}
      />
      <ChoiceFilter
        searchable
        label={translate('只看一支豆子')}
        placeholder={translate('全部豆子')}
        style={{ minWidth: 220 }}
        value={filter.group ?? null}
        onChange={(group) => change({ group })}
        options={(result?.groups ?? []).map((g) => ({ value: g.key, label: translate('{0}（{1} 锅）', groupName(g), g.roasts) }))}
      />
      {overview && overview.interrupted > 0 && (
        <span className="muted small">{translate('另有 {0} 锅中断的记录不算在内', overview.interrupted)}</span>
      )}
      {doubtful > 0 && (
        <Tooltip
          title={translate(
            '导入的记录里事件明显标错（例如一爆标在出豆之后、出豆标在冷却很久以后），时间和温度不可靠。到历史页可以看到是哪几锅。',
          )}
        >
          <label className="small muted nowrap">
            <Switch size="small" checked={!!filter.include_doubtful} onChange={(on) => change({ include_doubtful: on })} />{' '}
            {translate(filter.include_doubtful ? '已算入 {0} 锅标记存疑的记录' : '{0} 锅标记存疑的记录没算在内', doubtful)}
          </label>
        </Tooltip>
      )}
    </Filters>
  );
}
