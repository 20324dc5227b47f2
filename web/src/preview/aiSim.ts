// The simulated AI: no gateway, only the progress a real request shows.
import { db } from './state';
import { emit, fail, sleep } from './util';

export const PREVIEW_MARK = '（预览模式的示例，没有真正调用 AI）';

export function requireKey(): void {
  if (db.key.state !== 'ready') fail('没有拿到 AI 网关的 key。到「设置」里重新获取，或者手动填一个。');
}

// "sending", then growing "streaming" counts about 190 ms apart, and
// "validating" at the end for the tasks whose reply is checked.
export async function simulateAi(requestId: string, steps: number, charsPerStep: number, validating: boolean): Promise<void> {
  requireKey();
  emit('ai://progress', { request_id: requestId, stage: 'sending', chars: 0 });
  for (let i = 1; i <= steps; i++) {
    await sleep(180 + Math.round(Math.random() * 20));
    emit('ai://progress', { request_id: requestId, stage: 'streaming', chars: i * charsPerStep });
  }
  if (validating) emit('ai://progress', { request_id: requestId, stage: 'validating', chars: steps * charsPerStep });
}
