import { App } from 'antd';
import { useEffect, useRef, useState } from 'react';
import { numberChanged } from './rows';

/**
 * A number field that follows the stored value and saves itself on leaving
 * or Enter, only when the typed value differs. A refused value shows the
 * command's message and the field goes back to the stored value.
 */
export function useNumberField(
  stored: number | null | undefined,
  save: (value: number | null) => Promise<unknown>,
  onSaved: () => void,
) {
  const { message } = App.useApp();
  const [value, setValue] = useState<number | null>(stored ?? null);
  // Enter followed by leaving the field must not send the same value twice.
  // Neither must leaving it again before the page has reloaded the bean.
  const sent = useRef<{ value: number | null } | null>(null);

  useEffect(() => {
    sent.current = null;
    setValue(stored ?? null);
  }, [stored]);

  const commit = async () => {
    if (!numberChanged(value, stored)) return;
    if (sent.current && sent.current.value === value) return;
    sent.current = { value };
    try {
      await save(value);
      onSaved();
    } catch (error) {
      sent.current = null;
      message.error((error as Error).message);
      setValue(stored ?? null);
    }
  };

  return {
    value,
    onChange: (next: number | string | null) => setValue(typeof next === 'number' ? next : null),
    onBlur: () => void commit(),
    onPressEnter: () => void commit(),
  };
}
