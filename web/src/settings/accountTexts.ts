// The account pane's figures and lines, apart from the components.
import type { SyncStatus } from '../api/types';
import { markText } from '../i18n';

type Translate = (text: string, ...values: unknown[]) => string;

export const MIN_PASSWORD = 8;

const FEATURE_LABELS: Readonly<Record<string, string>> = {
  plan: markText('方案'),
  calibration: markText('校准'),
  summary: markText('分析总结'),
  other: markText('其他'),
};

export function featureLabel(key: string, translate: Translate): string {
  const label = FEATURE_LABELS[key];
  return label ? translate(label) : key;
}

export function creditFormat(value: number, locale?: string): string {
  return (Math.round(value * 10) / 10).toLocaleString(locale, { maximumFractionDigits: 1 });
}

export function timeAgo(stamp: string, now: number, translate: Translate, locale?: string): string {
  const then = new Date(stamp);
  // Half a minute still reads as just now: a half rounds down.
  const minutes = Math.ceil((now - then.getTime()) / 60_000 - 0.5);
  if (minutes < 1) return translate('刚刚');
  if (minutes < 60) return translate('{0} 分钟前', minutes);
  return then.toLocaleString(locale);
}

export function syncLine(status: SyncStatus, now: number, translate: Translate, translateMessage: (t: string) => string): string {
  if (!status.enabled) return translate('同步已关闭，新的炉次不会上传。');
  if (status.error) return translateMessage(status.error);
  if (status.running || status.waiting > 0) return translate('正在同步，还剩 {0} 条…', status.waiting);
  if (status.last_at) {
    const line = translate('已同步 {0} 支豆子、{1} 锅，{2}', status.beans, status.roasts, timeAgo(status.last_at, now, translate));
    return status.stock ? line + translate('；库存与网页双向同步') : line;
  }
  return translate('登录后一分钟内开始同步。');
}

/** The local checks of a new password, or null when it may be sent. */
export function passwordProblem(password: string, repeated: string): string | null {
  if (password.length < MIN_PASSWORD) return markText('密码至少要 8 位');
  if (password !== repeated) return markText('两次输入的密码不一样');
  return null;
}
