// The AI credit figure of the account chip.
import { uiLanguage } from '../i18n';

export const LOW_CREDIT = 20;

// Rounded to one decimal, with the page's digit grouping; "—" without a figure.
export function creditText(credit: number | null | undefined, language: 'zh' | 'en' = uiLanguage): string {
  if (typeof credit !== 'number' || !Number.isFinite(credit)) return '—';
  return (Math.round(credit * 10) / 10).toLocaleString(language === 'en' ? 'en-US' : 'zh-CN', {
    maximumFractionDigits: 1,
  });
}

export function isLowCredit(credit: number | null | undefined): boolean {
  return typeof credit === 'number' && Number.isFinite(credit) && credit <= LOW_CREDIT;
}
