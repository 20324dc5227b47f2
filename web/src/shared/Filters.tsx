// The row of filters above a list of roasts (history, analysis): a search
// landmark of choices, each cleared back to "all". A field's note (a date
// that is none, a range turned round) shows on a line of its own under the
// row, which keeps its room while empty, so its coming and going moves no
// field of the row and nothing below it.
import { createContext, useContext, useState, type CSSProperties, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { Select } from 'antd';
import { translate } from '../i18n';

const NoteLine = createContext<HTMLElement | null>(null);

export function Filters({ label, children }: { label: string; children: ReactNode }) {
  const [noteLine, setNoteLine] = useState<HTMLDivElement | null>(null);
  return (
    <div className="filters-box">
      <div className="filters" role="search" aria-label={label}>
        <NoteLine.Provider value={noteLine}>{children}</NoteLine.Provider>
      </div>
      <div ref={setNoteLine} className="filters-note" />
    </div>
  );
}

/** A field's note, on the line under the filter row (in place outside a filter row). */
export function FilterNote({ children }: { children: ReactNode }) {
  const line = useContext(NoteLine);
  return line ? createPortal(children, line) : children;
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
