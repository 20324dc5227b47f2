// One date range for the filter bars: two ends, each typed as YYYY-MM-DD or
// picked on a small month calendar, handed on only when both are whole dates
// (an end cleared hands on no range). An end that is no date is marked and
// said to be wrong, so it never looks applied; a reversed range is swapped in
// the fields, with a word saying so; in a filter row the word shows on the
// row's note line (shared/Filters), so it moves no field. The keys moving on
// (Tab, Escape) close the calendar. The browser's own date fields show
// today's date or "mm/dd/yyyy" when empty, depending on the web view, and the
// library's range picker would weigh more than the pages that use it.
import { CloseCircleFilled, LeftOutlined, RightOutlined } from '@ant-design/icons';
import { Popover } from 'antd';
import { useEffect, useId, useRef, useState } from 'react';
import { translate, uiLanguage } from '../i18n';
import { FilterNote } from './Filters';
import { calendarDays, isBadEnd, isDateText, orderedRange, placedEnds, shiftMonth, todayText, type DateRange } from './dateRange';
import './dateRange.css';

export interface DateRangeFieldProps {
  value: DateRange | null;
  onChange(range: DateRange | null): void;
}

const LOCALE = uiLanguage === 'en' ? 'en' : 'zh-CN';
const monthTitle = new Intl.DateTimeFormat(LOCALE, { year: 'numeric', month: 'long', timeZone: 'UTC' });
const weekdayName = new Intl.DateTimeFormat(LOCALE, { weekday: 'narrow', timeZone: 'UTC' });
// 2024-01-01 was a Monday: the week starts there.
const WEEKDAYS = Array.from({ length: 7 }, (_, i) => weekdayName.format(Date.UTC(2024, 0, 1 + i)));

function Calendar({ month, ends, onMonth, onPick }: { month: string; ends: DateRange; onMonth(m: string): void; onPick(day: string): void }) {
  const [from, to] = orderedRange(ends) ?? ['', ''];
  const [year, mon] = month.split('-').map(Number);
  return (
    // Pressing a day keeps the focus in the field, so the field does not close the calendar first.
    <div className="date-calendar" onMouseDown={(e) => e.preventDefault()}>
      <div className="date-calendar-head">
        <button type="button" aria-label={translate('上个月')} onClick={() => onMonth(shiftMonth(month, -1))}>
          <LeftOutlined />
        </button>
        <span>{monthTitle.format(Date.UTC(year, mon - 1, 1))}</span>
        <button type="button" aria-label={translate('下个月')} onClick={() => onMonth(shiftMonth(month, 1))}>
          <RightOutlined />
        </button>
      </div>
      <div className="date-calendar-grid" role="grid">
        {WEEKDAYS.map((w, i) => (
          <span key={`w${i}`} className="date-calendar-weekday">
            {w}
          </span>
        ))}
        {calendarDays(month).map((day) => {
          const classes = ['date-calendar-day'];
          if (!day.startsWith(month)) classes.push('other');
          if (day === ends[0] || day === ends[1]) classes.push('picked');
          else if (from && to && day > from && day < to) classes.push('between');
          if (day === todayText()) classes.push('today');
          return (
            <button key={day} type="button" className={classes.join(' ')} aria-label={day} onClick={() => onPick(day)}>
              {Number(day.slice(8))}
            </button>
          );
        })}
      </div>
    </div>
  );
}

export function DateRangeField({ value, onChange }: DateRangeFieldProps) {
  // What the two fields hold, whole dates or not; only a whole range is handed on.
  const [ends, setEnds] = useState<DateRange>(value ?? ['', '']);
  const [editing, setEditing] = useState<0 | 1 | null>(null);
  const [month, setMonth] = useState(() => (value?.[0] ?? todayText()).slice(0, 7));
  const fields = [useRef<HTMLInputElement>(null), useRef<HTMLInputElement>(null)];
  const [typingIn, setTypingIn] = useState<0 | 1 | null>(null);
  const [swapped, setSwapped] = useState(false);
  const noteId = useId();
  const bad = ([0, 1] as const).filter((end) => isBadEnd(ends[end], typingIn === end));

  // A range set from outside (a restored filter) shows in the fields.
  const from = value?.[0];
  const to = value?.[1];
  useEffect(() => {
    if (from && to) setEnds([from, to]);
  }, [from, to]);

  const change = (next: DateRange) => {
    const placed = placedEnds(next);
    setEnds(placed.ends);
    setSwapped(placed.swapped);
    const range = orderedRange(placed.ends);
    if (range) onChange(range);
    else if (value) onChange(null);
  };
  const open = (end: 0 | 1) => {
    setEditing(end);
    const shown = isDateText(ends[end]) ? ends[end] : isDateText(ends[1 - end]) ? ends[1 - end] : todayText();
    setMonth(shown.slice(0, 7));
  };
  const pick = (day: string) => {
    const end = editing ?? 0;
    const next: DateRange = end === 0 ? [day, ends[1]] : [ends[0], day];
    change(next);
    if (end === 0 && !isDateText(next[1])) {
      setEditing(1);
      fields[1].current?.focus();
    } else {
      setEditing(null);
    }
  };

  const field = (end: 0 | 1, label: string) => (
    <input
      ref={fields[end]}
      type="text"
      inputMode="numeric"
      maxLength={10}
      className="date-range-end"
      placeholder={translate(label)}
      aria-label={translate(label)}
      aria-invalid={bad.includes(end) || undefined}
      aria-describedby={bad.includes(end) ? noteId : undefined}
      value={ends[end]}
      onFocus={() => setTypingIn(end)}
      onBlur={() => setTypingIn(null)}
      // The calendar opens on a click or the down arrow; typing alone needs none.
      onClick={() => open(end)}
      onKeyDown={(e) => {
        if (e.key === 'ArrowDown') open(end);
      }}
      onChange={(e) => change(end === 0 ? [e.target.value.trim(), ends[1]] : [ends[0], e.target.value.trim()])}
    />
  );

  const note =
    bad.length > 0 ? (
      <span id={noteId} className="date-range-note bad" role="alert">
        {translate('「{0}」不是日期，要写成 2025-01-31 这样', ends[bad[0]])}
      </span>
    ) : swapped ? (
      <span className="date-range-note muted" role="status">
        {translate('开始日期晚于结束日期，已经对调')}
      </span>
    ) : null;

  return (
    <span className="date-range">
      <Popover
        trigger={[]}
        placement="bottomLeft"
        arrow={false}
        open={editing !== null}
        onOpenChange={(next) => !next && setEditing(null)}
        content={<Calendar month={month} ends={ends} onMonth={setMonth} onPick={pick} />}
      >
        <span
          className={['date-range-field', editing !== null && 'active', bad.length > 0 && 'invalid'].filter(Boolean).join(' ')}
          role="group"
          aria-label={translate('按日期筛选')}
          // Moving on with the keys closes the calendar, so it covers nothing beyond the field.
          onKeyDown={(e) => {
            if (e.key === 'Escape' || e.key === 'Tab') setEditing(null);
          }}
          onBlur={(e) => {
            // Leaving for the calendar keeps it open; leaving the field and the calendar closes it.
            const to = e.relatedTarget as Node | null;
            if (!to || !(e.currentTarget.contains(to) || (to as Element).closest?.('.date-calendar'))) setEditing(null);
          }}
        >
          {field(0, '开始日期')}
          <span className="muted">→</span>
          {field(1, '结束日期')}
          {/* Kept in its place while hidden, so typing the first figure moves no field after it. */}
          <button
            type="button"
            className={ends[0] || ends[1] ? 'date-range-clear' : 'date-range-clear hidden'}
            aria-label={translate('清除')}
            onClick={() => change(['', ''])}
          >
            <CloseCircleFilled />
          </button>
        </span>
      </Popover>
      {note && <FilterNote>{note}</FilterNote>}
    </span>
  );
}
