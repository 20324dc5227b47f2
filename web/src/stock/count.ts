// A count of one lot: what the scale says is left, or grams added and taken,
// entered in the lot's unit (green coffee by the kilogram, roasted by the gram).
import { markText } from '../i18n';
import { gramsFromKg, kgFromGrams } from './weights';

export type CountMode = 'count' | 'adjust';

export interface CountUnit {
  suffix: 'kg' | 'g';
  step: number;
  precision: number;
  toGrams(entered: number): number;
  fromGrams(grams: number): number;
  /** The field's name when counting and, where the unit allows it, when adding or taking (untranslated). */
  countLabel: string;
  adjustLabel?: string;
}

export const KG_COUNT: CountUnit = {
  suffix: 'kg',
  step: 0.1,
  precision: 3,
  toGrams: gramsFromKg,
  fromGrams: kgFromGrams,
  countLabel: markText('称出来还剩（公斤）'),
  adjustLabel: markText('加减多少（公斤，减填负数）'),
};

export const GRAM_COUNT: CountUnit = {
  suffix: 'g',
  step: 10,
  precision: 1,
  toGrams: (grams) => grams,
  fromGrams: (grams) => grams,
  countLabel: markText('称出来还剩（克）'),
};

/** The change a count or an adjustment makes to the books, in grams to 0.1 g. */
export function countChange(mode: CountMode, entered: number | null, leftG: number, unit: CountUnit): number | null {
  if (entered == null) return null;
  const grams = unit.toGrams(entered);
  return mode === 'count' ? Math.round((grams - leftG) * 10) / 10 : grams;
}
