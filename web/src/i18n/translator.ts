// Renders the system's Chinese texts in the page's language and, for texts
// from the back end, rewrites their °C figures into °F when asked to.

export type UiLanguage = 'zh' | 'en';

/** How a figure inside a back-end message is written and converted. */
export type FigureKind = 't' | 'd' | 'r' | 'n';

/** One back-end message shape: Chinese pattern and its English. */
export type MessagePattern = readonly [zh: string, en: string];

export interface DisplaySettings {
  language: UiLanguage;
  fahrenheit: boolean;
}

export interface TextTables {
  /** One lookup for exact texts; the page's own rows already win over message rows. */
  exact: ReadonlyMap<string, string>;
  patterns: readonly MessagePattern[];
}

export interface Translator {
  translate: (text: string, ...values: unknown[]) => string;
  // The same for a text that reads one way in Chinese and two ways in
  // English: the row `${context}${CONTEXT_MARK}${text}` when there is one.
  translateIn: (context: string, text: string, ...values: unknown[]) => string;
  translateMessage: (text: string | null | undefined) => string;
}

interface Slot {
  slot: number;
  kind: FigureKind | null;
}

interface CompiledPattern {
  expression: RegExp;
  slots: Slot[];
  isFigureRow: boolean;
  zh: string;
  en: string;
}

const PLACEHOLDER = /\{(\d+)(?::([tdrn]))?\}/g;
// "{0}", or "{0|roast|roasts}": the first form when value 0 is 1, else the second.
const PLAIN_PLACEHOLDER = /\{(\d+)(?:\|([^|{}]*)\|([^|{}]*))?\}/g;
const FIGURE = '(-?\\d+(?:\\.\\d+)?)';
const UNTYPED = '([\\s\\S]+?)';
const SEPARATORS: ReadonlyArray<readonly [string, string]> = [
  ['；', '; '],
  ['、', ', '],
];

function escapeLiteral(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

function captureFor(kind: FigureKind | null): string {
  switch (kind) {
    case null:
      return UNTYPED;
    case 't':
    case 'd':
      return `${FIGURE}°C`;
    case 'r':
      return `${FIGURE}°C/min`;
    case 'n':
      return FIGURE;
  }
}

export function compilePattern([zh, en]: MessagePattern): CompiledPattern {
  const slots: Slot[] = [];
  let source = '';
  let last = 0;
  for (const match of zh.matchAll(PLACEHOLDER)) {
    const kind = (match[2] as FigureKind | undefined) ?? null;
    source += escapeLiteral(zh.slice(last, match.index)) + captureFor(kind);
    slots.push({ slot: Number(match[1]), kind });
    last = match.index + match[0].length;
  }
  source += escapeLiteral(zh.slice(last));
  return {
    expression: new RegExp(`^${source}$`, 'u'),
    slots,
    isFigureRow: slots.some((s) => s.kind !== null),
    zh,
    en,
  };
}

/** Counts the digits after the point of a figure as it was written. */
function decimalsOf(figure: string): number {
  const point = figure.indexOf('.');
  return point < 0 ? 0 : figure.length - point - 1;
}

/**
 * Re-writes one captured °C figure for display. In °C the figure is kept as
 * written so it is never rounded twice; in °F it keeps its own precision.
 * toFixed rounds the exact double with halves away from zero.
 */
export function convertFigure(kind: FigureKind, figure: string, fahrenheit: boolean): string {
  if (!fahrenheit) {
    if (kind === 'n') return figure;
    return figure + (kind === 'r' ? '°C/min' : '°C');
  }
  const value = Number(figure);
  const decimals = decimalsOf(figure);
  switch (kind) {
    case 't':
      return `${(value * 1.8 + 32).toFixed(decimals)}°F`;
    case 'd':
      return `${(value * 1.8).toFixed(decimals)}°F`;
    case 'r':
      return `${(value * 1.8).toFixed(decimals)}°F/min`;
    case 'n':
      return (value * 1.8).toFixed(decimals);
  }
}

// "{0|sample|samples}" in a message's English: the first form when the
// figure caught in slot 0 is 1, else the second.
const COUNT_FORM = /\{(\d+)\|([^|{}]*)\|([^|{}]*)\}/g;

function fillPattern(pattern: string, values: ReadonlyMap<number, string>): string {
  // The forms first, so that a filled-in value is never read as one.
  return pattern
    .replace(COUNT_FORM, (_all, slot: string, one: string, many: string) =>
      Number(values.get(Number(slot))) === 1 ? one : many,
    )
    .replace(PLACEHOLDER, (_all, slot: string) => values.get(Number(slot)) ?? '');
}

export function fillPlaceholders(text: string, values: readonly unknown[]): string {
  if (values.length === 0) return text;
  // A placeholder without a value stays visible rather than reading "undefined".
  return text.replace(PLAIN_PLACEHOLDER, (all, slot: string, one?: string, many?: string) => {
    const index = Number(slot);
    if (index >= values.length) return all;
    if (one === undefined) return String(values[index]);
    return Number(values[index]) === 1 ? one : (many ?? '');
  });
}

// Between a context and its text in a table key (as gettext marks one).
export const CONTEXT_MARK = '\u0004';

export function makeTranslator(settings: DisplaySettings, tables: TextTables): Translator {
  const english = settings.language === 'en';
  let compiled: CompiledPattern[] | null = null;
  const compiledPatterns = (): CompiledPattern[] => {
    compiled ??= tables.patterns.map(compilePattern);
    return compiled;
  };

  const translate = (text: string, ...values: unknown[]): string => {
    const shown = english ? (tables.exact.get(text) ?? text) : text;
    return fillPlaceholders(shown, values);
  };

  const translateIn = (context: string, text: string, ...values: unknown[]): string =>
    english && tables.exact.has(`${context}${CONTEXT_MARK}${text}`)
      ? translate(`${context}${CONTEXT_MARK}${text}`, ...values)
      : translate(text, ...values);

  const renderPattern = (row: CompiledPattern, captured: RegExpExecArray): string => {
    const values = new Map<number, string>();
    row.slots.forEach(({ slot, kind }, i) => {
      const text = captured[i + 1];
      values.set(
        slot,
        kind === null ? translateMessage(text) : convertFigure(kind, text, settings.fahrenheit),
      );
    });
    return fillPattern(english ? row.en : row.zh, values);
  };

  const matchPatterns = (text: string): string | null => {
    for (const row of compiledPatterns()) {
      if (!english && !row.isFigureRow) continue;
      const captured = row.expression.exec(text);
      if (captured) return renderPattern(row, captured);
    }
    return null;
  };

  const splitAndJoin = (text: string): string | null => {
    for (const [separator, joiner] of SEPARATORS) {
      if (!text.includes(separator)) continue;
      const pieces = text.split(separator);
      const shown = pieces.map((piece) => translateMessage(piece));
      if (shown.every((piece, i) => piece !== pieces[i])) return shown.join(joiner);
    }
    return null;
  };

  function translateMessage(text: string | null | undefined): string {
    if (!text) return text ?? '';
    if (!english && !settings.fahrenheit) return text;
    if (english) {
      const exact = tables.exact.get(text);
      if (exact !== undefined) return exact;
    }
    const fromPattern = matchPatterns(text);
    if (fromPattern !== null) return fromPattern;
    if (english) return splitAndJoin(text) ?? text;
    return text;
  }

  return { translate, translateIn, translateMessage };
}

/** Builds the one exact lookup: message rows first, the page's own rows win. */
export function mergeExactTables(
  messageTexts: Readonly<Record<string, string>>,
  uiTexts: Readonly<Record<string, string>>,
): Map<string, string> {
  return new Map([...Object.entries(messageTexts), ...Object.entries(uiTexts)]);
}
