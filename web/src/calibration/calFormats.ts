// The calibration formats bound to the page's unit and the loaded machine profile.
import { controlStep, drumScale, formatCalDelta, formatCalValue, fromDialValue, fromDisplayDelta, toDialValue } from '../format';
import { isFahrenheit } from '../i18n';
import type { CalFormats } from './calModel';

export const calFormats: CalFormats = {
  fahrenheit: isFahrenheit,
  controlStep,
  fromDialValue,
  toDialValue,
  fromDisplayDelta,
  drumStep: () => drumScale().step,
  formatCalValue,
  formatCalDelta,
};
