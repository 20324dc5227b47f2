import { describe, expect, it } from 'vitest';
import { noteHint, type NoteHintState } from './noteHint';

// A focused, empty field with local completion on, used often, nothing else going on.
const quiet: NoteHintState = {
  suggesting: false,
  thinking: false,
  error: null,
  focused: true,
  empty: true,
  starters: 0,
  localOn: true,
  aiOn: false,
  aiAvailable: false,
  taken: 10,
  declined: false,
  infoLoaded: true,
};

describe('the line under a note field', () => {
  it.each([
    ['nothing to say', {}, null],
    ['a suggestion shown wins over everything', { suggesting: true, thinking: true, error: 'x', starters: 2 }, 'take'],
    ['a suggestion is explained even after the field lost focus', { suggesting: true, focused: false }, 'take'],
    ['the AI thinking, while focused', { thinking: true, error: 'x' }, 'thinking'],
    ['the AI thinking is not shown once the field lost focus', { thinking: true, focused: false }, null],
    ['a pause after a failure shows without focus too', { error: 'x', focused: false }, 'paused'],
    ['starters in an empty field', { starters: 2, taken: 0, aiOn: true }, 'starters'],
    ['no starters once something is typed', { starters: 2, empty: false }, null],
    ['no starters without local completion', { starters: 2, localOn: false }, null],
    ['the AI usage line for a new user', { aiOn: true, taken: 2 }, 'ai-usage'],
    ['the local usage line for a new user', { taken: 2 }, 'local-usage'],
    ['no usage line after three taken', { taken: 3 }, null],
    ['the offer when the AI could be on', { aiAvailable: true }, 'offer'],
    ['no offer once declined', { aiAvailable: true, declined: true }, null],
    ['no offer before the settings are read', { aiAvailable: true, infoLoaded: false }, null],
    ['no offer without focus', { aiAvailable: true, focused: false }, null],
  ] as const)('%s', (_name, change, kind) => {
    expect(noteHint({ ...quiet, ...change })).toBe(kind);
  });
});
