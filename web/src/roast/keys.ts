// What a key press on the live roast page means. Pure: the page hands in
// the event's key, its modifier flags and the focused element.
import type { Phase } from '../api/types';

export interface KeyPress {
  key: string;
  code?: string;
  metaKey: boolean;
  ctrlKey: boolean;
  altKey: boolean;
}

/** The parts of the focused element that tell whether the user is typing. */
export interface FocusTarget {
  tagName?: string;
  type?: string;
  isContentEditable?: boolean;
}

export type KeyAction =
  | { kind: 'charge' }
  | { kind: 'mark'; mark: 'yellow' | 'first_crack' }
  | { kind: 'drop' }
  | { kind: 'control'; control: 'power' | 'airflow'; dir: 1 | -1 };

// Inputs that take no typing: the roaster may have just clicked one.
const NON_TEXT_INPUTS = new Set(['checkbox', 'radio', 'range']);

export function isTypingTarget(target: FocusTarget | null | undefined): boolean {
  if (!target) return false;
  if (target.isContentEditable) return true;
  const tag = (target.tagName ?? '').toUpperCase();
  if (tag === 'TEXTAREA') return true;
  if (tag !== 'INPUT') return false;
  return !NON_TEXT_INPUTS.has((target.type ?? 'text').toLowerCase());
}

function isSpace(press: KeyPress): boolean {
  return press.key === ' ' || press.key === 'Spacebar' || press.code === 'Space';
}

const ARROWS: Readonly<Record<string, KeyAction>> = {
  ArrowUp: { kind: 'control', control: 'power', dir: 1 },
  ArrowDown: { kind: 'control', control: 'power', dir: -1 },
  ArrowRight: { kind: 'control', control: 'airflow', dir: 1 },
  ArrowLeft: { kind: 'control', control: 'airflow', dir: -1 },
};

const LETTERS: Readonly<Record<string, KeyAction>> = {
  y: { kind: 'mark', mark: 'yellow' },
  f: { kind: 'mark', mark: 'first_crack' },
  d: { kind: 'drop' },
};

/**
 * The action of a key press in the given phase, or null when the page
 * leaves the key alone (and so does not suppress the browser's own use).
 */
export function keyAction(
  press: KeyPress,
  phase: Phase | null | undefined,
  focus: FocusTarget | null | undefined,
): KeyAction | null {
  if (!phase) return null;
  if (press.metaKey || press.ctrlKey || press.altKey) return null;
  if (isTypingTarget(focus)) return null;
  if (isSpace(press)) return phase === 'preheat' ? { kind: 'charge' } : null;
  if (phase !== 'roasting') return null;
  return ARROWS[press.key] ?? LETTERS[press.key.toLowerCase()] ?? null;
}

export const DROP_CONFIRM_MS = 2000;

export interface DropPress {
  /** Whether this press drops the roast. */
  drop: boolean;
  /** The time to remember as the previous D press. */
  last: number | null;
}

/**
 * The drop key must be pressed twice within two seconds; every press that
 * does not drop starts a fresh window.
 */
export function pressDropKey(last: number | null, now: number): DropPress {
  if (last !== null && now - last >= 0 && now - last <= DROP_CONFIRM_MS) return { drop: true, last: null };
  return { drop: false, last: now };
}
