// The machine form's pure side: the device defaults, the choices it offers,
// the profile built from a submit, and the guess of the roaster's port.
import type { DrumSetting, MachineProfile, ModbusChannel, ModbusConfig, PortInfo } from '../api/types';
import { markText } from '../i18n';

export { hbDefaults, modbusDefaults } from '../shared/deviceDefaults';

export const registerFormats: ReadonlyArray<{ value: string; label: string }> = [
  { value: 'int16', label: markText('整数（最常见）') },
  { value: 'uint16', label: markText('无符号整数') },
  { value: 'float32', label: markText('浮点，高字在前') },
  { value: 'float32_swapped', label: markText('浮点，低字在前') },
  { value: 'bcd', label: 'BCD' },
];

/** What a submit of the form may carry: any subset of the profile, groups partial. */
export type SubmittedMachine = Partial<Omit<MachineProfile, 'modbus' | 'drum'>> & {
  modbus?: Partial<Omit<ModbusConfig, 'bt' | 'et'>> & { bt?: Partial<ModbusChannel>; et?: Partial<ModbusChannel> };
  drum?: Partial<DrumSetting>;
};

/**
 * The profile to save: the stored one with the submitted values laid over.
 * Modbus channels and the drum are overlaid key by key, so fields hidden by
 * the current choices keep their stored values; any other submitted group
 * (the box, the two scales) replaces the stored one whole.
 */
export function profileToSave(stored: MachineProfile, submitted: SubmittedMachine): MachineProfile {
  const { modbus, drum, ...rest } = submitted;
  const out: MachineProfile = { ...stored, ...(rest as Partial<MachineProfile>) };
  if (modbus) {
    const { bt, et, ...plain } = modbus;
    out.modbus = {
      ...stored.modbus,
      ...plain,
      bt: { ...stored.modbus.bt, ...bt },
      et: { ...stored.modbus.et, ...et },
    };
  }
  if (drum) out.drum = { ...stored.drum, ...drum };
  return out;
}

/** The form's values for a stored profile: a scale without a unit or full scale shows "%" of 100. */
export function formValues(machine: MachineProfile): MachineProfile {
  const scale = (s: MachineProfile['power_scale'] | undefined) => ({
    ...s,
    unit: s?.unit || '%',
    max: s?.max ?? 100,
  });
  return { ...machine, power_scale: scale(machine.power_scale), airflow_scale: scale(machine.airflow_scale) };
}

// USB serial adapters as macOS and Windows name them, and on Linux the USB,
// modem-class and Bluetooth serial devices.
const USB_PORT = /usbserial|wchusbserial|SLAB|COM\d|\/dev\/(ttyUSB|ttyACM|rfcomm)\d/i;
const HB_PORT = /hb/i;

/** The port the roaster most likely sits on, or null when no name looks like one. */
export function pickLikelyPort(ports: readonly PortInfo[]): string | null {
  const usb = ports.find((p) => USB_PORT.test(p.name));
  if (usb) return usb.name;
  return ports.find((p) => HB_PORT.test(p.name))?.name ?? null;
}

/** The airflow balance is optional, but when set lies strictly inside the scale. */
export function balanceFits(balance: number | null | undefined, max: number | null | undefined): boolean {
  if (balance === null || balance === undefined) return true;
  return balance > 0 && (max === null || max === undefined || balance < max);
}

/** The offsets worth showing: set, not zero, drum ones only while drum speed is recorded. */
export function shownOffsets(offsets: Partial<Record<string, number | null>>, drumOn: boolean): Array<[string, number]> {
  return Object.entries(offsets).filter(
    (entry): entry is [string, number] =>
      typeof entry[1] === 'number' && entry[1] !== 0 && (drumOn || !entry[0].startsWith('drum')),
  );
}
