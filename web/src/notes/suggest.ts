// Local completion of note text: what to show as grey text after the caret,
// worked out in the page on every keystroke without asking the back end.
import type { NotePhrases } from '../api/types';

export type PhraseSource = 'roast' | 'mine' | 'common' | 'bean' | (string & {});

export interface Suggestion {
  text: string;
  // Empty for an AI suggestion, which shows no source label.
  source: PhraseSource | '';
}

export const NO_SUGGESTION: Suggestion = { text: '', source: '' };

// What a field keeps of a note_phrases reply.
export interface PhraseEntry {
  phrases: NotePhrases['phrases'];
  next: NotePhrases['next'];
  starters: string[];
  texts: string[];
  sourceOf: ReadonlyMap<string, string>;
}

export function phraseEntry(reply: NotePhrases): PhraseEntry {
  const phrases = reply.phrases ?? [];
  return {
    phrases,
    next: reply.next ?? [],
    starters: reply.starters ?? [],
    texts: phrases.map((p) => p.text),
    sourceOf: new Map(phrases.map((p) => [p.text, p.src])),
  };
}

// ------------------------------------------------------------ continuing

/** The part of a suggestion still ahead after the user typed on from base. */
export function continueSuggestion(base: string, next: string, suggestion: string): string {
  if (!suggestion || !next.startsWith(base)) return '';
  const typed = next.slice(base.length);
  if (typed === '') return suggestion;
  return suggestion.startsWith(typed) ? suggestion.slice(typed.length) : '';
}

// -------------------------------------------------------------- fragments

const FRAGMENT_BREAKS = /[，。；！？、：,.;!?:\n]/;
const MAX_SUFFIX = 12;
const MAX_COMPLETION = 40;
const isAscii = (text: string): boolean => /^[\x00-\x7f]*$/.test(text);
const isWordChar = (ch: string | undefined): boolean => ch !== undefined && /[a-zA-Z0-9]/.test(ch);
const nonBlankCount = (text: string): number => text.replace(/\s/g, '').length;

function lastFragment(text: string): string {
  let start = 0;
  for (let i = text.length - 1; i >= 0; i--) {
    if (FRAGMENT_BREAKS.test(text[i])) {
      start = i + 1;
      break;
    }
  }
  return text.slice(start).replace(/^\s+/, '');
}

export interface FragmentCompletion {
  text: string;
  phrase: number;
}

/** Completes the word or phrase being typed from the start or middle of a known phrase. */
export function completeFragment(text: string, phrases: readonly string[]): FragmentCompletion | null {
  const fragment = lastFragment(text);
  const ascii = isAscii(fragment);
  const min = ascii ? 3 : 2;
  if (fragment.trim().length < min) return null;
  if (!ascii && /\s$/.test(fragment)) return null;
  const lower = fragment.toLowerCase();
  const lowered = phrases.map((p) => p.toLowerCase());

  const candidateAt = (index: number, at: number, length: number): FragmentCompletion | null => {
    const rest = phrases[index].slice(at + length, at + length + MAX_COMPLETION);
    return nonBlankCount(rest) >= 2 ? { text: rest, phrase: index } : null;
  };

  for (let f = Math.min(fragment.length, MAX_SUFFIX); f >= min; f--) {
    const from = fragment.length - f;
    const suffix = lower.slice(from);
    if (suffix.trim().length < min) continue;
    if (ascii && from > 0 && isWordChar(fragment[from - 1])) continue;
    const whole = from === 0;
    if (whole) {
      for (let i = 0; i < lowered.length; i++) {
        if (!lowered[i].startsWith(suffix)) continue;
        const found = candidateAt(i, 0, f);
        if (found) return found;
      }
    }
    for (let i = 0; i < lowered.length; i++) {
      for (let at = lowered[i].indexOf(suffix, whole ? 1 : 0); at >= 0; at = lowered[i].indexOf(suffix, at + 1)) {
        if (ascii && at > 0 && isWordChar(lowered[i][at - 1])) continue;
        const found = candidateAt(i, at, f);
        if (found) return found;
      }
    }
  }
  return null;
}

// -------------------------------------------------------------- sentences

const SENTENCE_MARKS = '，。；！？,.;!?';

/** Cuts a note into sentences; a "." or "," between two digits belongs to a number. */
export function splitSentences(text: string): string[] {
  const pieces: string[] = [];
  let current = '';
  for (let i = 0; i < text.length; i++) {
    const ch = text[i];
    const inNumber = (ch === '.' || ch === ',') && /\d/.test(text[i - 1] ?? '') && /\d/.test(text[i + 1] ?? '');
    if ((SENTENCE_MARKS.includes(ch) || ch === '\n') && !inNumber) {
      pieces.push(current);
      current = '';
    } else {
      current += ch;
    }
  }
  pieces.push(current);
  return pieces.map((p) => p.trim()).filter((p) => p !== '');
}

// ------------------------------------------------------------- similarity

interface TokenSets {
  tokens: Set<string>;
  pairs: Set<string>;
}

const MEMO_LIMIT = 5000;
const tokenMemo = new Map<string, TokenSets>();

function tokenize(text: string): string[] {
  const folded = text.toLowerCase().replace(/[\d.:%°]+/g, '#');
  if (/[\u4e00-\u9fff]/.test(folded)) return Array.from(folded.replace(/\s/g, ''));
  return folded.split(/[^a-z#]+/).filter((t) => t !== '');
}

function tokenSets(text: string): TokenSets {
  const known = tokenMemo.get(text);
  if (known) return known;
  const tokens = tokenize(text);
  const pairs = tokens.slice(1).map((t, i) => `${tokens[i]} ${t}`);
  const sets = { tokens: new Set(tokens), pairs: new Set(pairs) };
  if (tokenMemo.size > MEMO_LIMIT) tokenMemo.clear();
  tokenMemo.set(text, sets);
  return sets;
}

function dice(a: Set<string>, b: Set<string>): number {
  if (a.size === 0 || b.size === 0) return 0;
  let shared = 0;
  for (const item of a) if (b.has(item)) shared++;
  return (2 * shared) / (a.size + b.size);
}

export function textSimilarity(a: string, b: string): number {
  const left = tokenSets(a);
  const right = tokenSets(b);
  return (dice(left.tokens, right.tokens) + dice(left.pairs, right.pairs)) / 2;
}

// ---------------------------------------------------------- next sentence

const SAME_SENTENCE = 0.6;
const FIRST_THRESHOLD = 0.5;

function fitToMark(result: string, mark: string, blankAfterMark: boolean): string {
  if (!/^[\x00-\x7f]/.test(result)) return result;
  let shaped = result;
  if (mark === ',' || mark === ';') {
    if (/^[A-Z][a-z]/.test(shaped)) shaped = shaped[0].toLowerCase() + shaped.slice(1);
  } else {
    shaped = shaped[0].toUpperCase() + shaped.slice(1);
  }
  if (',.;!?'.includes(mark) && !blankAfterMark) shaped = ' ' + shaped;
  return shaped;
}

/** After a finished sentence, a likely next one, or a starter not yet written. */
export function suggestNextSentence(
  text: string,
  next: readonly (readonly [string, string])[],
  starters: readonly string[],
): string {
  const end = /([，。；！？,.;!?])(\s*)$/.exec(text);
  if (!end) return '';
  const mark = end[1];
  const blankAfter = end[2] !== '';
  if ((mark === '.' || mark === ',') && !blankAfter && /\d/.test(text[end.index - 1] ?? '')) return '';

  const written = splitSentences(text);
  const anchor = written[written.length - 1] ?? '';
  const isNew = (candidate: string) => written.every((s) => textSimilarity(s, candidate) < SAME_SENTENCE);

  let threshold = FIRST_THRESHOLD;
  let taken: string | null = null;
  for (const [first, following] of next) {
    const s = textSimilarity(first, anchor);
    if (s >= threshold && (s > threshold || taken === null) && isNew(following)) {
      taken = following;
      threshold = s;
      if (s === 1) break;
    }
  }
  const result = taken ?? starters.find(isNew) ?? '';
  return result ? fitToMark(result, mark, blankAfter) : '';
}

// ----------------------------------------------------------- whole field

/** The local grey text for a text, from the field's phrase entry. */
export function localSuggestion(text: string, entry: PhraseEntry | null, localOn: boolean): Suggestion {
  if (!localOn || !entry) return NO_SUGGESTION;
  const fragment = completeFragment(text, entry.texts);
  if (fragment) return { text: fragment.text, source: entry.phrases[fragment.phrase].src };
  const sentence = suggestNextSentence(text, entry.next, entry.starters);
  if (!sentence) return NO_SUGGESTION;
  return { text: sentence, source: entry.sourceOf.get(sentence.trim()) ?? 'common' };
}

/** Whether a text is worth an AI continuation. */
export function canAskAi(text: string): boolean {
  return text.trim().length >= 4 && !/\n\s*$/.test(text);
}

/** The text a starter chip puts into an empty field. */
export function starterText(starter: string): string {
  return starter + (/[\u4e00-\u9fff]/.test(starter) ? '，' : ', ');
}

/** A command the back end does not have yet: no suggestions, and nothing to report. */
export function isMissingCommand(message: string): boolean {
  return /^Command \S+ not found$/.test(message.trim());
}

// ------------------------------------------------------- completion cache

const CACHE_LIMIT = 30;

/** The AI's completions by text; the oldest stored entry goes first. */
export class CompletionCache {
  private readonly entries = new Map<string, string>();

  get(text: string): string | undefined {
    return this.entries.get(text);
  }

  has(text: string): boolean {
    return this.entries.has(text);
  }

  set(text: string, completion: string): void {
    this.entries.delete(text);
    this.entries.set(text, completion);
    if (this.entries.size > CACHE_LIMIT) {
      const oldest = this.entries.keys().next().value as string;
      this.entries.delete(oldest);
    }
  }

  clear(): void {
    this.entries.clear();
  }

  get size(): number {
    return this.entries.size;
  }
}
