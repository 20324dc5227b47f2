import type { CalKind, EventKind, FlavorStyle } from '../api/types';

type Translate = (text: string, ...values: unknown[]) => string;

export interface CalKindLabel {
  label: string;
  unit: string;
}

/** Label maps, translated once when built (at script load). Keys keep the order of their types. */
export function labelMaps(translate: Translate) {
  const flavorStyleLabels: Readonly<Record<FlavorStyle, string>> = {
    bright: translate('明亮'),
    balanced: translate('平衡'),
    sweet: translate('甜感'),
  };

  const eventKindLabels: Readonly<Record<EventKind, string>> = {
    charge: translate('入豆'),
    turning_point: translate('回温点'),
    yellow: translate('转黄'),
    first_crack: translate('一爆'),
    second_crack: translate('二爆'),
    drop: translate('出豆'),
  };

  const cal = (label: string, unit: string): CalKindLabel => ({ label: translate(label), unit });
  const calKindLabels: Readonly<Record<CalKind, CalKindLabel>> = {
    charge_temp: cal('入豆温', '°C'),
    drying_time: cal('脱水时间', 's'),
    maillard_time: cal('梅纳阶段', 's'),
    dev_time: cal('发展时间', 's'),
    drop_temp: cal('出豆温', '°C'),
    power_drying: cal('脱水段火力', '%'),
    power_maillard: cal('转黄后火力', '%'),
    power_dev: cal('一爆前后火力', '%'),
    airflow_drying: cal('脱水段风门', '%'),
    airflow_maillard: cal('转黄后风门', '%'),
    airflow_dev: cal('发展段风门', '%'),
    drum: cal('滚筒转速', 'drum'),
  };

  return { flavorStyleLabels, eventKindLabels, calKindLabels };
}
