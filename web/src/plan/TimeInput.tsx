// A small text field that shows seconds as m:ss.
import Input from 'antd/es/input/Input';
import { useEffect, useState } from 'react';
import { formatClock } from '../format/time';
import { parseTimeEntry } from './facts';

export interface TimeInputProps {
  value: number;
  onChange: (seconds: number) => void;
  ariaLabel: string;
  width?: number;
}

export function TimeInput({ value, onChange, ariaLabel, width = 72 }: TimeInputProps) {
  const [text, setText] = useState(formatClock(value));
  useEffect(() => setText(formatClock(value)), [value]);

  const commit = () => {
    const seconds = parseTimeEntry(text);
    // An unreadable entry, and an unchanged one, just show the value again.
    setText(formatClock(value));
    if (seconds != null && seconds !== value) onChange(seconds);
  };

  return (
    <Input
      size="small"
      value={text}
      aria-label={ariaLabel}
      style={{ width }}
      onChange={(event) => setText(event.target.value)}
      onBlur={commit}
      onPressEnter={commit}
    />
  );
}
