// The row of filters above a list of roasts (history, analysis): a search
// landmark of choices, each cleared back to "all".
import type { CSSProperties, ReactNode } from 'react';
import { Select } from 'antd';
import { translate } from '../i18n';

export function Filters({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="filters" role="search" aria-label={label}>
      {children}
    </div>
  );
}

interface ChoiceFilterProps<V extends string> {
  /** The field's name; `placeholder` says what no choice means. */
  label: string;
  placeholder: string;
  value: V | null;
  options: readonly { value: V; label: string }[];
  onChange(value: V | null): void;
  /** Typing narrows the options by their label. */
  searchable?: boolean;
  style?: CSSProperties;
}

export function ChoiceFilter<V extends string>(props: ChoiceFilterProps<V>) {
  const { label, placeholder, value, options, onChange, searchable = false, style } = props;
  return (
    <Select
      allowClear
      showSearch={searchable ? { optionFilterProp: 'label' } : undefined}
      style={style}
      placeholder={placeholder}
      aria-label={label}
      value={value ?? undefined}
      options={[...options]}
      onChange={(chosen?: V) => onChange(chosen ?? null)}
    />
  );
}

/** The folder a roast was imported from; shown only when there are folders. */
interface FolderFilterProps {
  folders: readonly string[];
  value: string | null;
  onChange(folder: string | null): void;
  style?: CSSProperties;
}

export function FolderFilter(props: FolderFilterProps) {
  const { folders, value, onChange, style } = props;
  if (folders.length === 0) return null;
  return (
    <ChoiceFilter
      label={translate('按导入时的文件夹筛选')}
      placeholder={translate('全部文件夹')}
      value={value}
      options={folders.map((folder) => ({ value: folder, label: folder }))}
      onChange={onChange}
      style={style}
    />
  );
}
