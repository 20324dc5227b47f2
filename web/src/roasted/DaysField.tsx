// A number of days (resting, best-before) as the roasted stock's forms ask
// for it: whole days up to half a year, named beside the field.
import type { CSSProperties } from 'react';
import { InputNumber } from 'antd';
import { translateIn } from '../i18n';

const MAX_DAYS = 180;

interface DaysFieldProps {
  label: string;
  min: number;
  value: number | null;
  onChange(days: number | null): void;
  placeholder?: string;
  size?: 'small';
  style?: CSSProperties;
}

export function DaysField({ label, min, value, onChange, placeholder, size, style }: DaysFieldProps) {
  return (
    <label className="roasted-field">
      <span>{label}</span>
      <InputNumber
        size={size}
        min={min}
        max={MAX_DAYS}
        precision={0}
        suffix={translateIn('count', '天', value ?? 0)}
        placeholder={placeholder}
        style={style}
        value={value}
        onChange={onChange}
      />
    </label>
  );
}
