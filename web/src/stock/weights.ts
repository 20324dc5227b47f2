// Weights and money as the stock pages write them.
import { isMissing } from '../format/numbers';

const MINUS = '\u2212';
const kilograms = new Intl.NumberFormat('en-US', { maximumFractionDigits: 2 });
const wholeAmount = new Intl.NumberFormat('en-US', { maximumFractionDigits: 0 });

/** Grams below a kilogram, kilograms (to 0.01) from there on. */
export function gramsText(grams: number | null | undefined): string {
  if (isMissing(grams)) return '--';
  // The unit is chosen on the raw value, so 999.6 g stays in grams as "1000 g".
  if (Math.abs(grams) < 1000) return `${Math.round(grams) || 0} g`;
  return `${kilograms.format(Math.round(grams / 10) / 100)} kg`;
}

/** A stock change with its sign; a loss carries the minus sign, not a hyphen. */
export function signedGramsText(grams: number | null | undefined): string {
  if (isMissing(grams)) return '--';
  if (grams > 0) return `+${gramsText(grams)}`;
  if (grams < 0) return `${MINUS}${gramsText(Math.abs(grams))}`;
  return '0 g';
}

/** Whole amounts from 100 up, cents below, where ".00" is dropped. */
export function moneyText(currency: string, amount: number | null | undefined): string {
  if (isMissing(amount)) return '--';
  if (amount >= 100) return `${currency}${wholeAmount.format(Math.round(amount))}`;
  const cents = amount.toFixed(2);
  return `${currency}${cents.endsWith('.00') ? cents.slice(0, -3) : cents}`;
}

/** A count is pointed out when it is more than 5 % (or, with nothing booked, 0.5 g) off. */
export function countDiffers(booked: number, counted: number): boolean {
  const gap = Math.abs(counted - booked);
  return booked > 0 ? gap / booked > 0.05 : gap > 0.5;
}

/** A kilogram entry as grams, to 0.1 g, so 1.005 kg is 1005 g and not 1004.9999… g. */
export function gramsFromKg(kg: number): number {
  return Math.round(kg * 1000 * 10) / 10;
}

/** Grams as shown in a kilogram field. */
export function kgFromGrams(grams: number): number {
  return Math.round(grams) / 1000;
}
