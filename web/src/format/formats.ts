import { calibrationFormats } from './calibration';
import { controlFormats, type ControlProfile } from './controls';
import { labelMaps } from './labels';
import { temperatureFormats } from './temperature';

type Translate = (text: string, ...values: unknown[]) => string;

export interface FormatSettings {
  fahrenheit: boolean;
  translate: Translate;
  /** The machine profile of the loaded application info, read at each call. */
  profile: () => ControlProfile | null | undefined;
}

/** A roast row's bean as shown: linked bean, else the import label. */
export interface RoastNameRow {
  bean_name?: string | null;
  label?: string | null;
}

/** Every display format of the page, bound to one unit, language and profile source. */
export function makeFormats({ fahrenheit, translate, profile }: FormatSettings) {
  const temps = temperatureFormats(fahrenheit, translate);
  const controls = controlFormats(profile);
  const roastBeanName = (row: RoastNameRow): string => row.bean_name || row.label || translate('未关联豆子');
  return {
    ...temps,
    ...controls,
    ...calibrationFormats(temps, controls, translate),
    ...labelMaps(translate),
    roastBeanName,
  };
}
