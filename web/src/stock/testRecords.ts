// Green stock records for the tests: every field at an empty value, the
// given ones set.
import type { BeanStock, Lot } from '../api/types';

export function lot(over: Partial<Lot> = {}): Lot {
  return {
    id: 'l1',
    bean_id: 'b1',
    label: '',
    supplier: '',
    received_on: '2024-03-01',
    price_per_kg: null,
    extra_cost: null,
    moisture: null,
    density: null,
    note: '',
    created_at: '',
    closed_at: null,
    received_g: 0,
    left_g: 0,
    cost_per_kg: null,
    age_days: null,
    current: false,
    ...over,
  };
}

export function bean(over: Partial<BeanStock> = {}): BeanStock {
  return {
    bean_id: over.name ?? 'b',
    name: 'b',
    origin: '',
    process: '',
    suppliers: [],
    archived: false,
    last_received_on: null,
    stock_g: 0,
    low_stock_g: null,
    used_30d_g: 0,
    weeks_left: null,
    batch_g: null,
    batches_left: null,
    value: null,
    lots: [],
    alerts: [],
    ...over,
  };
}
