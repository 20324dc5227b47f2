// A question asked in preheat, which belongs to preheat: it closes the
// moment the roast leaves preheat, whatever moved it on (Space pressed again
// once the beans came close, the card's button, another window or tab), and
// its answer acts only on a roast still preheating. Left open over the live
// roast, it would go on reading the live bean temperature, and its answer
// would ask the engine to charge a roast already charged.
import type { ModalFuncProps } from 'antd';
import type { Phase } from '../api/types';

/** What opens the question: the page's `modal`. */
export interface ConfirmOpener {
  confirm(config: ModalFuncProps): { destroy(): void };
}

/** Where the roast's phase is read and followed: the page's store. */
export interface PhaseSource {
  getState(): { roast: { phase: Phase } | null };
  subscribe(listener: () => void): () => void;
}

export function askWhilePreheating(
  modal: ConfirmOpener,
  store: PhaseSource,
  config: Omit<ModalFuncProps, 'onOk'> & { onOk(): void },
): void {
  const preheating = () => store.getState().roast?.phase === 'preheat';
  let stop = () => {};
  const question = modal.confirm({
    ...config,
    // Read at the press: the roast may have moved on since the question opened.
    onOk: () => {
      if (preheating()) config.onOk();
    },
    afterClose: () => {
      stop();
      config.afterClose?.();
    },
  });
  const close = () => {
    stop();
    question.destroy();
  };
  stop = store.subscribe(() => {
    if (!preheating()) close();
  });
  if (!preheating()) close();
}
