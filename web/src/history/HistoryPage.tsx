// History: every saved roast, newest first, with filters, the reference pin
// per roast and the comparison of two or three roasts.
import { useCallback, useEffect, useMemo, useState } from 'react';
import { DiffOutlined } from '@ant-design/icons';
import { Button, Switch, Tooltip } from 'antd';
import Input from 'antd/es/input/Input';
import { backendApi } from '../api/backendApi';
import type { Bean, FlavorStyle, RoastRow } from '../api/types';
import { flavorStyleLabels, formatDateTime } from '../format';
import { translate, uiLanguage } from '../i18n';
import { DateRangeField } from '../shared/DateRangeField';
import { keptReply } from '../shared/keptReply';
import { ChoiceFilter, Filters, FolderFilter } from '../shared/Filters';
import { TopbarSlot } from '../shared/TopbarSlot';
import { CompareRoasts } from './CompareRoasts';
import { filterRows, folderOptions, isFiltered, MAX_COMPARED, NO_FILTERS, toggleSelection, type HistoryFilters } from './filters';
import { takeRoasts } from './historyStart';
import { HistoryTable } from './HistoryTable';
import './history.css';

const STYLES: FlavorStyle[] = ['bright', 'balanced', 'sweet'];

const localDate = (createdAt: string) => formatDateTime(createdAt).slice(0, 10);

// The rows last shown, for the page shown again (shared/keptReply.ts).
const keptRows = keptReply<RoastRow[]>();
const ALL_ROASTS = 'all';

// Both lists are read once; a failed roast list leaves the table loading
// (or showing the rows kept from the last visit).
function useLists() {
  const [rows, setRows] = useState<RoastRow[] | null>(() => keptRows.get(ALL_ROASTS));
  const [beans, setBeans] = useState<Bean[]>([]);
  useEffect(() => {
    let gone = false;
    takeRoasts().then(
      (list) => {
        // Kept even when the page has gone: the next visit starts from it.
        const held = keptRows.keep(ALL_ROASTS, list);
        if (!gone) setRows(held);
      },
      () => {},
    );
    backendApi.listBeans().then((list) => !gone && setBeans(list), () => {});
    return () => {
      gone = true;
    };
  }, []);
  return { rows, beans };
}

interface FilterBarProps {
  filters: HistoryFilters;
  setFilters(change: Partial<HistoryFilters>): void;
  beans: readonly Bean[];
  folders: readonly string[];
}


function FilterBar({ filters, setFilters, beans, folders }: FilterBarProps) {
  return (
    <Filters label={translate('筛选炉次')}>
      <Input
        allowClear
        // Wide enough for the whole placeholder in either language.
        style={{ width: uiLanguage === 'en' ? 280 : 220 }}
        placeholder={translate('搜豆子名、文件夹或炉次号')}
        aria-label={translate('搜索')}
        value={filters.search}
        onChange={(e) => setFilters({ search: e.target.value })}
      />
      <ChoiceFilter
        searchable
        label={translate('按豆子筛选')}
        placeholder={translate('全部豆子')}
        style={{ minWidth: 200 }}
        value={filters.beanId}
        options={beans.map((bean) => ({ value: bean.id, label: bean.info.name }))}
        onChange={(beanId) => setFilters({ beanId })}
      />
      <DateRangeField value={filters.dates} onChange={(dates) => setFilters({ dates })} />
      <FolderFilter
        folders={folders}
        style={{ minWidth: 130 }}
        value={filters.folder}
        onChange={(folder) => setFilters({ folder })}
      />
      <ChoiceFilter
        label={translate('按风格筛选')}
        placeholder={translate('全部风格')}
        style={{ width: 120 }}
        value={filters.style}
        options={STYLES.map((style) => ({ value: style, label: flavorStyleLabels[style] }))}
        onChange={(style) => setFilters({ style })}
      />
      <label className="history-switch">
        <Switch size="small" checked={filters.cuppedOnly} onChange={(cuppedOnly) => setFilters({ cuppedOnly })} />
        {translate('只看有杯测的')}
      </label>
    </Filters>
  );
}

function CompareButton({ count, open, onToggle }: { count: number; open: boolean; onToggle(): void }) {
  const ready = count >= 2;
  const button = (
    <Button size="small" type={open ? 'default' : 'primary'} icon={<DiffOutlined />} disabled={!ready} onClick={onToggle}>
      {open ? translate('收起对比') : translate('对比{0}', ready ? translate(' {0} 锅', count) : '')}
    </Button>
  );
  if (ready) return button;
  return <Tooltip title={translate('在表格里勾选 2 到 {0} 锅，把曲线叠在一起比', MAX_COMPARED)}>{button}</Tooltip>;
}

export function HistoryPage() {
  const { rows, beans } = useLists();
  const [filters, setAllFilters] = useState<HistoryFilters>(NO_FILTERS);
  const [selected, setSelected] = useState<string[]>([]);
  const [comparing, setComparing] = useState(false);
  const [anchor, setAnchor] = useState<HTMLDivElement | null>(null);

  const setFilters = useCallback((change: Partial<HistoryFilters>) => setAllFilters((held) => ({ ...held, ...change })), []);
  const onPick = useCallback((id: string, ticked: boolean) => setSelected((held) => toggleSelection(held, id, ticked)), []);

  const all = useMemo(() => rows ?? [], [rows]);
  const folders = useMemo(() => folderOptions(all), [all]);
  const shown = useMemo(() => (isFiltered(filters) ? filterRows(all, filters, localDate) : all), [all, filters]);
  const total = all.length;

  return (
    <div ref={setAnchor} className="history">
      <TopbarSlot anchor={anchor}>
        <span className="muted history-count">
          {shown.length < total ? translate('{0} / {1} 锅', shown.length, total) : translate('{0} 锅', total)}
        </span>
        <div className="right">
          <CompareButton count={selected.length} open={comparing} onToggle={() => setComparing((open) => !open)} />
        </div>
      </TopbarSlot>
      <FilterBar filters={filters} setFilters={setFilters} beans={beans} folders={folders} />
      {comparing && selected.length >= 2 && <CompareRoasts ids={selected} rows={all} onClose={() => setComparing(false)} />}
      <HistoryTable rows={rows} shown={shown} selected={selected} onPick={onPick} />
    </div>
  );
}
