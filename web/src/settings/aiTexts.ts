// The AI pane's derived values and lines, apart from the components.
import type { AiSettings, TaskUsage } from '../api/types';

type Translate = (text: string, ...values: unknown[]) => string;

export type Environment = 'staging' | 'production' | 'custom';

export function environmentOf(baseUrl: string, staging: string, production: string): Environment {
  if (baseUrl === staging) return 'staging';
  if (baseUrl === production) return 'production';
  return 'custom';
}

export function aiChanged(draft: AiSettings, stored: AiSettings): boolean {
  return draft.base_url !== stored.base_url || draft.model !== stored.model || draft.complete_model !== stored.complete_model;
}

const oneDecimal = (value: number): string => (Math.round(value * 10) / 10).toFixed(1);

export function testResultText(reply: { model: string; reply: string; ms: number }, translate: Translate): string {
  return translate('连通：{0} 回复「{1}」，用时 {2} 秒', reply.model, reply.reply, oneDecimal(reply.ms / 1000));
}

/** The completion usage line, or null without an "autocomplete" row. */
export function usageLine(rows: readonly TaskUsage[], translate: Translate): string | null {
  const row = rows.find((r) => r.task === 'autocomplete');
  if (!row) return null;
  const thousands = oneDecimal((row.input_tokens + row.output_tokens) / 1000);
  if (row.avg_ms !== null && row.avg_ms !== undefined) {
    return translate('最近 30 天补全了 {0} 次，共约 {1} 千 token，平均 {2} 秒出一次。', row.calls, thousands, oneDecimal(row.avg_ms / 1000));
  }
  return translate('最近 30 天补全了 {0} 次，共约 {1} 千 token。', row.calls, thousands);
}
