import { useEffect, useState, type CSSProperties } from 'react';
import { CheckCircleFilled, LoadingOutlined } from '@ant-design/icons';
import { listenBackend } from '../api';
import type { ProgressEvent } from '../api/types';
import { translate } from '../i18n';
import { applyProgress, INITIAL_PROGRESS, rowState, stepPosition, streamingRow, type RowState } from './progress';

export interface AiProgressSteps {
  sending: string;
  streaming: string;
  validating: string;
}

export interface AiProgressProps {
  requestId: string;
  steps: AiProgressSteps;
}

const TICK_MS = 500;

function useElapsedSeconds(requestId: string): number {
  const [elapsed, setElapsed] = useState(0);
  useEffect(() => {
    setElapsed(0);
    const start = Date.now();
    const timer = setInterval(() => setElapsed(Math.floor((Date.now() - start) / 1000)), TICK_MS);
    return () => clearInterval(timer);
  }, [requestId]);
  return elapsed;
}

function useProgress(requestId: string) {
  const [state, setState] = useState(INITIAL_PROGRESS);
  useEffect(() => {
    let unlisten: (() => void) | undefined;
    let gone = false;
    setState(INITIAL_PROGRESS);
    listenBackend<ProgressEvent>('ai://progress', (event) => {
      if (!gone) setState((s) => applyProgress(s, event, requestId));
    })
      .then((stop) => {
        if (gone) stop();
        else unlisten = stop;
      })
      .catch(() => undefined);
    return () => {
      gone = true;
      unlisten?.();
    };
  }, [requestId]);
  return state;
}

const rowLook: Record<RowState, CSSProperties> = {
  done: { color: 'var(--text-2)' },
  current: { color: 'var(--text)', fontWeight: 500 },
  waiting: { color: 'var(--text-3)' },
};

function RowMark({ state }: { state: RowState }) {
  if (state === 'done') return <CheckCircleFilled style={{ color: 'var(--good)', fontSize: 14 }} />;
  if (state === 'current') return <LoadingOutlined spin style={{ fontSize: 14 }} />;
  return <span style={{ display: 'inline-block', width: 14 }} />;
}

export function AiProgress({ requestId, steps }: AiProgressProps) {
  const progress = useProgress(requestId);
  const elapsed = useElapsedSeconds(requestId);
  const position = stepPosition(progress.stage);

  const texts = [steps.sending, streamingRow(steps.streaming, progress), steps.validating];

  return (
    <div className="ai-progress" aria-live="polite" style={{ display: 'flex', flexDirection: 'column', gap: 8, fontSize: 13 }}>
      {texts.map((text, i) => {
        const state = rowState(position, i);
        return (
          <div key={i} className={`ai-progress-step ${state}`} style={{ display: 'flex', alignItems: 'center', gap: 8, ...rowLook[state] }}>
            <RowMark state={state} />
            <span>{text}</span>
          </div>
        );
      })}
      <div className="muted small">
        {translate('已用时 {0} 秒。Fable 等深度思考模型可能需要一分钟左右。', elapsed)}
      </div>
    </div>
  );
}
