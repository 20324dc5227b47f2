// The page's commands. Roast actions run one at a time behind a busy flag;
// control changes are sent at once, each in the order it was made, with the
// store updated first so the display follows without waiting.
import { createElement, useLayoutEffect, useRef, useState } from 'react';
import { App } from 'antd';
import { errorText } from '../api';
import { backendApi } from '../api/backendApi';
import type { CueKind, MarkKind } from '../api/types';
import { drumScale, fromDialValue, toDialValue, controlStep } from '../format';
import { translate } from '../i18n';
import { playCue } from '../live';
import { appStore } from '../store';
import { controlSender, type ControlSender } from './controlSender';
import { clampDrum, nudgeDrum, nudgedPair, type Control, type ControlPair } from './dial';
import { chargeGap, chargeNeedsConfirm } from './view';
import { ChargeQuestionText, ChargeQuestionTitle } from './ChargeQuestion';
import { askWhilePreheating } from './preheatQuestion';

const DIAL = { toDialValue, fromDialValue, controlStep };

function cueOf(kind: MarkKind): CueKind | null {
  if (kind === 'yellow') return 'yellowing';
  if (kind === 'first_crack') return 'first_crack';
  return null;
}

export interface RoastActions {
  busy: boolean;
  freeRoast(): void;
  roastAgain(): void;
  charge(): void;
  /** Charges, first asking when the beans are well short of the plan's charge temperature. */
  chargeChecked(): void;
  mark(kind: MarkKind): void;
  unmark(kind: MarkKind): void;
  drop(): void;
  abort(): void;
  setOptions(speed: number, autoFollow: boolean, autoMark: boolean): void;
  toggleSound(): void;
  setControls(pair: ControlPair): void;
  /** Sets one control; the other keeps its current value. */
  setControl(control: Control, percent: number): void;
  nudge(control: Control, dir: 1 | -1): void;
  setDrum(value: number | null): void;
  nudgeDrum(dir: 1 | -1): void;
}

/** Everything but the busy flag. */
export type RoastCommands = Omit<RoastActions, 'busy'>;

/**
 * The page's commands, each one function for the page's life that calls the
 * latest of this render's. A part of the page given only steady functions
 * can be memoised and skip the ticks: a popup (a confirm, a tooltip, a
 * select's list) re-rendered on every tick queues an update of its own each
 * time, and on a slow machine those never settle between ticks.
 */
function useSteady(commands: RoastCommands): RoastCommands {
  const latest = useRef(commands);
  useLayoutEffect(() => {
    latest.current = commands;
  });
  const [steady] = useState(() => {
    const call = (name: keyof RoastCommands) => (...args: unknown[]) =>
      (latest.current[name] as (...a: unknown[]) => unknown)(...args);
    const names = Object.keys(commands) as Array<keyof RoastCommands>;
    return Object.fromEntries(names.map((name) => [name, call(name)])) as unknown as RoastCommands;
  });
  return steady;
}

export function useRoastActions(): RoastActions {
  const { message, modal } = App.useApp();
  const running = useRef(false);
  const confirmOpen = useRef(false);
  const [busy, setBusy] = useState(false);

  const fail = (error: unknown) => void message.error(errorText(error));
  const store = () => appStore.getState();

  const run = (work: () => Promise<void>) => {
    if (running.current) return;
    running.current = true;
    setBusy(true);
    work()
      .catch(fail)
      .finally(() => {
        running.current = false;
        setBusy(false);
      });
  };

  const charge = () =>
    run(async () => {
      store().setRoast(await backendApi.roastCharge());
    });

  const askBeforeCharge = (gap: number) => {
    if (confirmOpen.current) return;
    confirmOpen.current = true;
    askWhilePreheating(modal, appStore, {
      title: createElement(ChargeQuestionTitle, { asked: gap }),
      content: createElement(ChargeQuestionText, { asked: gap }),
      okText: translate('现在入豆'),
      cancelText: translate('再等等'),
      onOk: charge,
      afterClose: () => {
        confirmOpen.current = false;
      },
    });
  };

  const controls = useRef<ControlSender | null>(null);
  controls.current ??= controlSender({
    held: () => {
      const roast = appStore.getState().roast;
      return roast ? { power: roast.power, airflow: roast.airflow } : null;
    },
    show: ({ power, airflow }) => appStore.setState((s) => (s.roast ? { roast: { ...s.roast, power, airflow } } : {})),
    send: ({ power, airflow }) => backendApi.roastControls(power, airflow),
    fail: (error) => fail(error),
  });
  const sender = controls.current;
  const setControls = (pair: ControlPair) => sender.set(pair);

  const setDrum = (value: number | null) => {
    const drum = clampDrum(value, drumScale());
    appStore.setState((s) => (s.roast ? { roast: { ...s.roast, drum } } : {}));
    backendApi.roastDrum(drum).catch(fail);
  };

  const steady = useSteady({
    freeRoast: () =>
      run(async () => {
        store().setRoast(await backendApi.roastPreheat(null, store().beanId, null));
      }),
    roastAgain: () =>
      run(async () => {
        const ctx = store().roast?.ctx;
        store().setRoast(await backendApi.roastPreheat(ctx?.plan_id ?? null, ctx?.bean_id ?? null, ctx?.batch_g ?? null));
      }),
    charge,
    chargeChecked() {
      const roast = store().roast;
      const plan = roast?.ctx.plan ?? null;
      const gap = chargeGap(roast?.reading?.bt, plan);
      if (gap !== null && chargeNeedsConfirm(gap)) askBeforeCharge(gap);
      else charge();
    },
    mark: (kind) =>
      run(async () => {
        store().setRoast(await backendApi.roastMark(kind));
        const cue = cueOf(kind);
        if (cue) store().dismissCue(cue);
      }),
    unmark: (kind) =>
      run(async () => {
        store().setRoast(await backendApi.roastUnmark(kind));
      }),
    drop: () =>
      run(async () => {
        await backendApi.roastDrop();
        await store().refreshRoast();
      }),
    abort: () =>
      run(async () => {
        store().setRoast(await backendApi.roastAbort());
      }),
    setOptions: (speed, autoFollow, autoMark) =>
      run(async () => {
        store().setRoast(await backendApi.roastOptions(speed, autoFollow, autoMark));
      }),
    toggleSound: () =>
      run(async () => {
        const prefs = store().info?.prefs;
        if (!prefs) return;
        const saved = await backendApi.savePrefs({ ...prefs, sound: !prefs.sound });
        if (saved.sound) playCue('test', saved.sound_volume);
        await store().loadInfo();
      }),
    setControls,
    setControl(control, percent) {
      const held = sender.base();
      if (held) setControls({ ...held, [control]: percent });
    },
    nudge(control, dir) {
      const held = sender.base();
      if (held) setControls(nudgedPair(DIAL, held, control, dir));
    },
    setDrum,
    nudgeDrum(dir) {
      const roast = store().roast;
      if (roast) setDrum(nudgeDrum(roast.drum, drumScale(), dir));
    },
  });
  return { busy, ...steady };
}
