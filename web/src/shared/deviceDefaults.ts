// What a new box or Modbus connection starts with: the settings form offers
// these, and the browser preview's sample machine is made from them.
import type { HbConfig, ModbusConfig } from '../api/types';

export const modbusDefaults: ModbusConfig = {
  transport: 'serial',
  port: '',
  baud: 9600,
  data_bits: 8,
  parity: 'none',
  stop_bits: 1,
  host: '',
  tcp_port: 502,
  timeout_ms: 500,
  unit: 'c',
  bt: { enabled: true, slave: 1, function: 3, register: 0, format: 'int16', divisor: 10 },
  et: { enabled: true, slave: 2, function: 3, register: 0, format: 'int16', divisor: 10 },
};

export const hbDefaults: HbConfig = { port: '', timeout_ms: 800, extra: true, swap: false };
