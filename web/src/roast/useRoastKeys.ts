// The keyboard of the live roast page: one key-down listener on the window
// while the page is shown.
import { useEffect, useRef } from 'react';
import { translate } from '../i18n';
import { useTimedNotice } from '../live';
import { appStore } from '../store';
import { DROP_CONFIRM_MS, keyAction, pressDropKey, type FocusTarget } from './keys';
import type { RoastActions } from './useRoastActions';

// The previous press of the drop key. Kept outside the page, so a page
// switch between the two presses does not forget the first one.
let lastDropKeyAt: number | null = null;

// As long as a second press still counts.
const DROP_PROMPT_SECONDS = DROP_CONFIRM_MS / 1000;

export function useRoastKeys(actions: RoastActions): void {
  const notify = useTimedNotice();
  const latest = useRef({ actions, notify });
  useEffect(() => {
    latest.current = { actions, notify };
  });

  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      // A control that handled the key itself (a slider's arrows) keeps it.
      if (event.defaultPrevented) return;
      const phase = appStore.getState().roast?.phase;
      const action = keyAction(event, phase, document.activeElement as FocusTarget | null);
      if (!action) return;
      const { actions: act, notify: show } = latest.current;
      switch (action.kind) {
        case 'charge':
          event.preventDefault();
          act.chargeChecked();
          break;
        case 'mark':
          act.mark(action.mark);
          break;
        case 'drop': {
          const press = pressDropKey(lastDropKeyAt, Date.now());
          lastDropKeyAt = press.last;
          if (press.drop) act.drop();
          else show({ key: 'roast-drop-key', level: 'info', text: translate('再按一次 D 确认出豆') }, DROP_PROMPT_SECONDS);
          break;
        }
        case 'control':
          event.preventDefault();
          act.nudge(action.control, action.dir);
          break;
      }
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, []);
}
