import { ArrowDownOutlined, ArrowUpOutlined } from '@ant-design/icons';
import { changeArrowShape } from './changeArrow';

export interface ChangeArrowProps {
  now: number | null | undefined;
  before: number | null | undefined;
  higherIsBetter?: boolean;
  digits?: number;
}

export function ChangeArrow({ now, before, higherIsBetter = true, digits = 0 }: ChangeArrowProps) {
  const shape = changeArrowShape(now, before, higherIsBetter, digits);
  if (!shape) return null;
  return (
    <span className={`small ${shape.good ? 'text-ok' : 'text-warn'}`} style={{ marginLeft: 4 }}>
      {shape.up ? <ArrowUpOutlined /> : <ArrowDownOutlined />}
      {shape.text}
    </span>
  );
}
