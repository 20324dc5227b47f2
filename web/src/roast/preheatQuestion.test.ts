import { describe, expect, it } from 'vitest';
import type { ModalFuncProps } from 'antd';
import { createStore } from 'zustand/vanilla';
import type { Phase } from '../api/types';
import { askWhilePreheating, type ConfirmOpener } from './preheatQuestion';

// A modal that holds the one question asked, closed as antd closes one: its
// afterClose runs once, whatever closed it.
function fakeModal() {
  const state = { config: null as ModalFuncProps | null, open: false, destroyed: 0 };
  const modal: ConfirmOpener = {
    confirm(config) {
      state.config = config;
      state.open = true;
      return {
        destroy() {
          state.destroyed += 1;
          if (!state.open) return;
          state.open = false;
          config.afterClose?.();
        },
      };
    },
  };
  return { modal, state };
}

function setup(phase: Phase = 'preheat') {
  const store = createStore<{ roast: { phase: Phase } | null }>(() => ({ roast: { phase } }));
  const { modal, state } = fakeModal();
  const calls = { charged: 0, closed: 0 };
  askWhilePreheating(modal, store, {
    title: 'q',
    onOk: () => void (calls.charged += 1),
    afterClose: () => void (calls.closed += 1),
  });
  return { store, state, calls };
}

describe('the question asked in preheat', () => {
  it('answered while the roast preheats, acts', () => {
    const { state, calls } = setup();
    state.config?.onOk?.();
    expect(calls.charged).toBe(1);
  });

  it.each<[string, Phase | null]>([
    ['charged', 'roasting'],
    ['discarded', 'idle'],
    ['gone', null],
  ])('closes as soon as the roast is %s, and stops following the store', (_why, phase) => {
    const { store, state, calls } = setup();
    store.setState({ roast: { phase: 'preheat' } });
    expect(state.open).toBe(true);
    store.setState({ roast: phase ? { phase } : null });
    expect(state.open).toBe(false);
    expect(calls.closed).toBe(1);
    // Later ticks reach a question that is no longer listening.
    store.setState({ roast: { phase: 'done' } });
    expect(state.destroyed).toBe(1);
  });

  it('its button acts on nothing once the roast has left preheat', () => {
    const { store, state, calls } = setup();
    // The press arrives in the same turn as the charge, before the close.
    store.setState({ roast: { phase: 'roasting' } });
    state.config?.onOk?.();
    expect(calls.charged).toBe(0);
  });

  it('asked about a roast already past preheat, closes at once', () => {
    const { state, calls } = setup('roasting');
    expect(state.open).toBe(false);
    expect(calls.closed).toBe(1);
  });
});
