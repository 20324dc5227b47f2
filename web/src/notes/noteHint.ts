// Which line shows under a note field, one at a time, most useful first: how
// to take the grey text, that the AI is thinking, why completion paused, ways
// to start the note, how completion works (for the first few uses), and the
// offer to switch AI completion on.

export type NoteHintKind = 'take' | 'thinking' | 'paused' | 'starters' | 'ai-usage' | 'local-usage' | 'offer';

export interface NoteHintState {
  suggesting: boolean;
  thinking: boolean;
  error: string | null;
  focused: boolean;
  empty: boolean;
  starters: number;
  localOn: boolean;
  aiOn: boolean;
  aiAvailable: boolean;
  /** How often a suggestion was taken, ever. */
  taken: number;
  declined: boolean;
  infoLoaded: boolean;
}

/** The usage lines stop once this many suggestions were taken. */
export const USAGE_HINT_UNTIL = 3;

export function noteHint(s: NoteHintState): NoteHintKind | null {
  if (s.suggesting) return 'take';
  if (s.thinking && s.focused) return 'thinking';
  if (s.error) return 'paused';
  if (!s.focused) return null;
  if (s.localOn && s.empty && s.starters > 0) return 'starters';
  const learning = s.taken < USAGE_HINT_UNTIL;
  if (s.aiOn && learning) return 'ai-usage';
  if (s.localOn && learning) return 'local-usage';
  if (!s.aiOn && s.aiAvailable && !s.declined && s.infoLoaded) return 'offer';
  return null;
}
