// The shape the stock pages' dialogs share: a dialog that saves through one
// call (busy while it runs, its failure shown as a message), and the row of a
// count with what the books say and the change it makes.
import { useState, type ReactNode } from 'react';
import { App, Modal, type ModalProps } from 'antd';
import Input from 'antd/es/input/Input';
import { errorText } from '../api';
import { translate } from '../i18n';
import { gramsText, signedGramsText } from './weights';

export interface StockDialogProps
  extends Omit<ModalProps, 'open' | 'onOk' | 'onCancel' | 'cancelText' | 'confirmLoading' | 'okButtonProps'> {
  okDisabled?: boolean;
  /** Saves; a rejection is shown and leaves the dialog open. */
  onSave(): Promise<void>;
  onClose(): void;
}

export function StockDialog({ okDisabled = false, onSave, onClose, children, ...modal }: StockDialogProps) {
  const { message } = App.useApp();
  const [busy, setBusy] = useState(false);
  const save = async () => {
    setBusy(true);
    try {
      await onSave();
    } catch (e) {
      void message.error(errorText(e));
    } finally {
      setBusy(false);
    }
  };
  return (
    <Modal
      {...modal}
      open
      cancelText={translate('取消')}
      okButtonProps={{ disabled: okDisabled }}
      confirmLoading={busy}
      onOk={() => void save()}
      onCancel={onClose}
    >
      {children}
    </Modal>
  );
}

/** The weighed (or added) amount beside the books' figure and the change. */
export function CountRow({ input, leftG, change }: { input: ReactNode; leftG: number; change: number | null }) {
  return (
    <div className="count-row">
      {input}
      <span className="small muted">
        {translate('账上 {0}', gramsText(leftG))}
        {change ? (
          <>
            {' · '}
            <b>{signedGramsText(change)}</b>
          </>
        ) : null}
      </span>
    </div>
  );
}

export function ReasonInput({ value, onChange }: { value: string; onChange(value: string): void }) {
  return (
    <Input
      placeholder={translate('原因，可不填')}
      aria-label={translate('原因')}
      value={value}
      onChange={(e) => onChange(e.target.value)}
    />
  );
}
