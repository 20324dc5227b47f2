// The display formats of the page, bound to the unit chosen at load and to
// the machine profile of the loaded application info. The percent-scale
// hint is a component and lives in ./PercentControlsHint, so importing the
// formats stays light.
import { isFahrenheit, translate } from '../i18n';
import { appStore } from '../store';
import { makeFormats } from './formats';

const formats = makeFormats({
  fahrenheit: isFahrenheit,
  translate,
  profile: () => appStore.getState().info?.machine,
});

export const {
  tempUnitLetter,
  tempSuffix,
  toDisplayTemp,
  fromDisplayTemp,
  toDisplayDelta,
  fromDisplayDelta,
  formatTempShort,
  formatTemp,
  formatDelta,
  formatSignedDelta,
  tempInputStep,
  extraChannelsText,
  controlScale,
  drumScale,
  toDialValue,
  fromDialValue,
  formatControl,
  formatControlDelta,
  controlUnit,
  controlStep,
  controlBalance,
  formatDrum,
  formatCalValue,
  formatCalDelta,
  flavorStyleLabels,
  eventKindLabels,
  calKindLabels,
  roastBeanName,
} = formats;

export { isPlainPercent, isControlUnit, calUnitForScale, PLAIN_PERCENT, DEFAULT_DRUM } from './controls';
export type { ControlKind, ControlProfile } from './controls';
export type { ExtraChannels } from './temperature';
export type { CalKindLabel } from './labels';
export type { RoastNameRow } from './formats';
export { isMissing, roundTo } from './numbers';
export { formatClock, formatOneDecimal, parseClock, formatDateTime, weightLossPct } from './time';
export { modelName } from './modelName';
