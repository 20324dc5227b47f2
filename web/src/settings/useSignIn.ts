// The state the sign-in forms share: an account action's busy flag and
// error, the wait before a code may be sent again, and the step of the code
// forms from the address to the code.
import { useRef, useState } from 'react';
import { errorText } from '../api';

const RESEND_WAIT_S = 60;

/** Runs an account action with the form's busy flag and error text. */
export function useAction() {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const run = async (action: () => Promise<void>) => {
    setBusy(true);
    setError('');
    try {
      await action();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };
  return { busy, error, setError, run };
}

export type Action = ReturnType<typeof useAction>;

/** Counts down once a second to 0; a new start replaces the running count. */
export function useCountdown() {
  const [left, setLeft] = useState(0);
  const timer = useRef<number | undefined>(undefined);
  const stop = () => {
    clearInterval(timer.current);
    timer.current = undefined;
  };
  const start = () => {
    stop();
    setLeft(RESEND_WAIT_S);
    timer.current = window.setInterval(() => {
      setLeft((n) => {
        if (n <= 1) {
          stop();
          return 0;
        }
        return n - 1;
      });
    }, 1000);
  };
  return { left, start, stop };
}

export type Countdown = ReturnType<typeof useCountdown>;

/**
 * The address a code goes to, and where it went once sent. `sendCode` asks
 * for the code; going back to the address clears the form's error.
 */
export function useCodeStep(action: Action, sendCode: (to: string) => Promise<unknown>, startEmail = '') {
  const [email, setEmail] = useState(startEmail);
  const [sentTo, setSentTo] = useState<string | null>(null);
  const send = () =>
    action.run(async () => {
      const to = email.trim();
      await sendCode(to);
      setSentTo(to);
    });
  const changeEmail = () => {
    setSentTo(null);
    action.setError('');
  };
  return { email, setEmail, sentTo, send, changeEmail };
}
