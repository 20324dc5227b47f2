import { fixed, isMissing } from './numbers';

type Translate = (text: string, ...values: unknown[]) => string;

/** A reading's extra channels: drum, second air probe and board ambient. */
export interface ExtraChannels {
  dt?: number | null;
  it?: number | null;
  at?: number | null;
}

const EXTRA_CHANNEL_PIECES: ReadonlyArray<readonly [keyof ExtraChannels, string]> = [
  ['dt', ' · 炉体温 {0}'],
  ['it', ' · 第 2 路风温 {0}'],
  ['at', ' · 板载室温 {0}'],
];

/**
 * Temperatures are kept in °C (and °C/min); these turn them into the
 * display unit and back. The unit is fixed for the page's life.
 */
export function temperatureFormats(fahrenheit: boolean, translate: Translate) {
  const tempUnitLetter: 'F' | 'C' = fahrenheit ? 'F' : 'C';
  const tempSuffix: '°F' | '°C' = fahrenheit ? '°F' : '°C';

  const toDisplayTemp = (celsius: number): number => (fahrenheit ? celsius * 1.8 + 32 : celsius);
  const fromDisplayTemp = (shown: number): number => (fahrenheit ? (shown - 32) / 1.8 : shown);
  const toDisplayDelta = (celsius: number): number => (fahrenheit ? celsius * 1.8 : celsius);
  const fromDisplayDelta = (shown: number): number => (fahrenheit ? shown / 1.8 : shown);

  const formatTempShort = (celsius: number | null | undefined, decimals = 1): string =>
    isMissing(celsius) ? '--' : `${fixed(toDisplayTemp(celsius), decimals)}°`;

  const formatTemp = (celsius: number | null | undefined, decimals = 1): string =>
    isMissing(celsius) ? '--' : fixed(toDisplayTemp(celsius), decimals) + tempSuffix;

  const formatDelta = (celsius: number | null | undefined, decimals = 1): string =>
    isMissing(celsius) ? '--' : fixed(toDisplayDelta(celsius), decimals);

  const formatSignedDelta = (celsius: number | null | undefined, decimals = 1): string => {
    if (isMissing(celsius)) return '--';
    const shown = fixed(toDisplayDelta(celsius), decimals);
    return shown.startsWith('-') ? shown : `+${shown}`;
  };

  /** A °C input step in the display unit: 0.5 °C becomes 1 °F, 1 °C becomes 2 °F. */
  const tempInputStep = (celsiusStep: number): number =>
    fahrenheit ? Math.max(1, Math.round(celsiusStep * 2)) : celsiusStep;

  const extraChannelsText = (reading: ExtraChannels): string =>
    EXTRA_CHANNEL_PIECES.map(([channel, piece]) => {
      const value = reading[channel];
      return isMissing(value) ? '' : translate(piece, formatTemp(value));
    }).join('');

  return {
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
  };
}

export type TemperatureFormats = ReturnType<typeof temperatureFormats>;
