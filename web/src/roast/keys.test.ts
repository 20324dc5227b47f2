import { describe, expect, it } from 'vitest';
import type { Phase } from '../api/types';
import { DROP_CONFIRM_MS, isTypingTarget, keyAction, pressDropKey, type FocusTarget, type KeyPress } from './keys';

const press = (key: string, mods: Partial<KeyPress> = {}): KeyPress => ({
  key,
  metaKey: false,
  ctrlKey: false,
  altKey: false,
  ...mods,
});

const BODY: FocusTarget = { tagName: 'BODY' };

describe('key actions', () => {
  it.each<[string, Phase | null, KeyPress, unknown]>([
    ['Space charges in preheat', 'preheat', press(' '), { kind: 'charge' }],
    ['Space by its code', 'preheat', press('Unidentified', { code: 'Space' }), { kind: 'charge' }],
    ['Space in idle does nothing', 'idle', press(' '), null],
    ['Space in done does nothing', 'done', press(' '), null],
    ['Space while roasting does nothing', 'roasting', press(' '), null],
    ['no snapshot, no action', null, press(' '), null],
    ['Y marks yellowing', 'roasting', press('y'), { kind: 'mark', mark: 'yellow' }],
    ['upper-case Y too', 'roasting', press('Y'), { kind: 'mark', mark: 'yellow' }],
    ['F marks first crack', 'roasting', press('F'), { kind: 'mark', mark: 'first_crack' }],
    ['Y in preheat does nothing', 'preheat', press('y'), null],
    ['D asks for the drop', 'roasting', press('d'), { kind: 'drop' }],
    ['D when done does nothing', 'done', press('D'), null],
    ['up raises power', 'roasting', press('ArrowUp'), { kind: 'control', control: 'power', dir: 1 }],
    ['down lowers power', 'roasting', press('ArrowDown'), { kind: 'control', control: 'power', dir: -1 }],
    ['right opens airflow', 'roasting', press('ArrowRight'), { kind: 'control', control: 'airflow', dir: 1 }],
    ['left closes airflow', 'roasting', press('ArrowLeft'), { kind: 'control', control: 'airflow', dir: -1 }],
    ['arrows in preheat are the browser’s', 'preheat', press('ArrowUp'), null],
    ['Meta held', 'roasting', press('d', { metaKey: true }), null],
    ['Ctrl held', 'preheat', press(' ', { ctrlKey: true }), null],
    ['Alt held', 'roasting', press('ArrowUp', { altKey: true }), null],
    ['other keys', 'roasting', press('x'), null],
  ])('%s', (_name, phase, key, action) => {
    expect(keyAction(key, phase, BODY)).toEqual(action);
  });

  it.each<[string, FocusTarget | null, boolean]>([
    ['a text input', { tagName: 'INPUT', type: 'text' }, true],
    ['an input without a type', { tagName: 'input' }, true],
    ['a number input', { tagName: 'INPUT', type: 'number' }, true],
    ['a search box', { tagName: 'INPUT', type: 'search' }, true],
    ['a text area', { tagName: 'TEXTAREA' }, true],
    ['an editable element', { tagName: 'DIV', isContentEditable: true }, true],
    ['a checkbox', { tagName: 'INPUT', type: 'checkbox' }, false],
    ['a radio button', { tagName: 'INPUT', type: 'radio' }, false],
    ['a range', { tagName: 'INPUT', type: 'range' }, false],
    ['a button', { tagName: 'BUTTON' }, false],
    ['nothing focused', null, false],
  ])('%s counts as typing: %s', (_name, focus, typing) => {
    expect(isTypingTarget(focus)).toBe(typing);
    expect(keyAction(press(' '), 'preheat', focus)).toEqual(typing ? null : { kind: 'charge' });
  });
});

describe('the drop key', () => {
  // Times of successive D presses, and which of them drop.
  it.each<[string, number[], boolean[]]>([
    ['one press only asks', [0], [false]],
    ['a second press within 2 s drops', [0, 1500], [false, true]],
    ['exactly 2 s still drops', [0, DROP_CONFIRM_MS], [false, true]],
    ['2.5 s later asks again', [0, 2500], [false, false]],
    ['every press restarts the window', [0, 2500, 4000], [false, false, true]],
    ['after a drop the next press asks again', [0, 1000, 1500], [false, true, false]],
  ])('%s', (_name, times, drops) => {
    let last: number | null = null;
    const seen = times.map((now) => {
      const result = pressDropKey(last, now);
      last = result.last;
      return result.drop;
    });
    expect(seen).toEqual(drops);
  });
});
