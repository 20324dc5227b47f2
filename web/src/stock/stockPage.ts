// What both stock pages do alike: follow the "stock-synced" event and ask
// before a change.
import { useEffect } from 'react';
import { App } from 'antd';
import { listenBackend } from '../api';
import { translate } from '../i18n';

/** Calls `onSynced` on each "stock-synced" event while the component is shown. */
export function useStockSynced(onSynced: () => void) {
  useEffect(() => {
    let stop: (() => void) | null = null;
    let left = false;
    void listenBackend('stock-synced', onSynced).then((unlisten) => {
      if (left) unlisten();
      else stop = unlisten;
    });
    return () => {
      left = true;
      stop?.();
    };
  }, [onSynced]);
}

/** A question before a change; the change runs when it is confirmed. */
export function useConfirm() {
  const { modal } = App.useApp();
  return (title: string, content: string, okText: string, onOk: () => Promise<void>, danger = false) =>
    modal.confirm({ title, content, okText, cancelText: translate('取消'), okButtonProps: { danger }, onOk });
}
