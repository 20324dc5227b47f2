// The grey suggestion of a note field: local phrases matched at once, the AI
// asked after a pause, replies that arrive late still used where they fit,
// and the keys, focus and composition that take, drop or keep it.
import { useCallback, useEffect, useRef, useState, type KeyboardEvent } from 'react';
import type { TextAreaRef } from 'antd/es/input/TextArea';
import { errorText } from '../api';
import { backendApi } from '../api/backendApi';
import type { NoteField } from '../api/types';
import { appStore, readStorage, useAppStore, writeStorage } from '../store';
import type { NoteHintState } from './noteHint';
import { phraseCache, phraseKey } from './phraseCache';
import {
  CompletionCache,
  canAskAi,
  continueSuggestion,
  isMissingCommand,
  localSuggestion,
  NO_SUGGESTION,
  phraseEntry,
  starterText,
  type PhraseEntry,
  type Suggestion,
} from './suggest';

const TAKEN_KEY = 'autocompleteTaken';
const NO_OFFER_KEY = 'autocompleteNoOffer';
const AI_PAUSE_MS = 350;
const BLUR_MS = 300;
const FAILURE_PAUSE_MS = 60_000;

const ignore = () => {};

function readTaken(): number {
  const stored = Number(readStorage(TAKEN_KEY));
  return Number.isFinite(stored) ? stored : 0;
}

// Whether local and AI completion are on, and whether AI could be switched on.
function useCompletionSettings() {
  const info = useAppStore((s) => s.info);
  const signedIn = useAppStore((s) => s.account?.signed_in ?? false);
  const aiAvailable = (info?.has_api_key ?? false) || signedIn;
  return {
    localOn: info ? info.prefs.local_complete !== false : true,
    aiOn: !!info?.prefs.ai_autocomplete && aiAvailable,
    aiAvailable,
    infoLoaded: info !== null,
  };
}

export interface NoteCompletionArgs {
  value: string;
  onChange: (text: string) => void;
  field: NoteField;
  roastId: string | null;
  extra?: unknown;
  maxLength: number;
}

export function useNoteCompletion({ value, onChange, field, roastId, extra, maxLength }: NoteCompletionArgs) {
  const { localOn, aiOn, aiAvailable, infoLoaded } = useCompletionSettings();
  const key = phraseKey(field, roastId);

  const [suggestion, setSuggestionState] = useState<Suggestion>(NO_SUGGESTION);
  const [entry, setEntry] = useState<PhraseEntry | null>(() => phraseCache.get(key));
  const [thinking, setThinking] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [focused, setFocused] = useState(false);
  const [taken, setTaken] = useState(readTaken);
  const [declined, setDeclined] = useState(() => readStorage(NO_OFFER_KEY) === '1');
  const [enabling, setEnabling] = useState(false);

  const areaRef = useRef<TextAreaRef>(null);
  const mounted = useRef(true);
  const generation = useRef(0);
  const lastSent = useRef(0);
  const pausedUntil = useRef(0);
  const cache = useRef(new CompletionCache());
  const aiTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const blurTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const composing = useRef<{ value: string; suggestion: Suggestion } | null>(null);

  // What asynchronous replies must see as it is now, not as it was.
  const live = useRef({ value, suggestion, entry, localOn, aiOn, focused, key, extra, roastId });
  live.current = { value, suggestion, entry, localOn, aiOn, focused, key, extra, roastId };

  const setSuggestion = (next: Suggestion) => {
    live.current.suggestion = next;
    setSuggestionState(next);
  };

  const textArea = () => areaRef.current?.resizableTextArea?.textArea ?? null;
  const caretAtEnd = () => {
    const area = textArea();
    if (!area) return false;
    const end = area.value.length;
    return area.selectionStart === end && area.selectionEnd === end;
  };
  const cancelAiTimer = () => {
    if (aiTimer.current) clearTimeout(aiTimer.current);
    aiTimer.current = null;
  };

  const askAi = (text: string, gen: number) => {
    lastSent.current = gen;
    setThinking(true);
    const { extra: onScreen, roastId: roast } = live.current;
    backendApi.aiComplete({ field, text, roast_id: roast ?? null, extra: onScreen ?? null }).then(
      (reply) => {
        if (!mounted.current) return;
        const completion = reply?.text ?? '';
        cache.current.set(text, completion);
        if (lastSent.current === gen) setThinking(false);
        setError(null);
        if (generation.current === gen) {
          if (completion || !live.current.suggestion.text) setSuggestion({ text: completion, source: '' });
          return;
        }
        const now = live.current.value;
        const rest = continueSuggestion(text, now, completion);
        if (rest && !live.current.suggestion.text && !composing.current && live.current.focused && caretAtEnd()) {
          cancelAiTimer();
          cache.current.set(now, rest);
          setSuggestion({ text: rest, source: '' });
        }
      },
      (reason: unknown) => {
        if (!mounted.current) return;
        if (lastSent.current === gen) setThinking(false);
        pausedUntil.current = Date.now() + FAILURE_PAUSE_MS;
        // A back end without AI completion just offers none.
        const message = errorText(reason);
        if (generation.current === gen && !isMissingCommand(message)) setError(message);
      },
    );
  };

  const requestAi = (text: string, current: Suggestion) => {
    cancelAiTimer();
    const gen = ++generation.current;
    if (!live.current.aiOn || !canAskAi(text) || Date.now() < pausedUntil.current) return;
    const known = cache.current.get(text);
    if (known !== undefined) {
      if (known || !current.text) setSuggestion({ text: known, source: '' });
      return;
    }
    aiTimer.current = setTimeout(() => {
      aiTimer.current = null;
      if (composing.current || !caretAtEnd()) return;
      askAi(text, gen);
    }, AI_PAUSE_MS);
  };

  const textChanged = (previous: string, next: string, current: Suggestion) => {
    const rest = continueSuggestion(previous, next, current.text);
    const shown = rest
      ? { text: rest, source: current.source }
      : localSuggestion(next, live.current.entry, live.current.localOn);
    setSuggestion(shown);
    if (!shown.text) {
      requestAi(next, shown);
    } else {
      cancelAiTimer();
      generation.current++;
    }
  };

  // AI switched on or off, or another roast: nothing of the old state applies.
  useEffect(() => {
    generation.current++;
    lastSent.current = 0;
    cache.current.clear();
    setSuggestion(NO_SUGGESTION);
    setError(null);
    setThinking(false);
  }, [aiOn, roastId]);

  useEffect(() => {
    setEntry(phraseCache.get(key));
  }, [key]);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      cancelAiTimer();
      if (blurTimer.current) clearTimeout(blurTimer.current);
    };
  }, []);

  const onFocus = () => {
    if (blurTimer.current) clearTimeout(blurTimer.current);
    blurTimer.current = null;
    setFocused(true);
    setTaken(readTaken());
    if (aiOn) backendApi.aiWarm().catch(ignore);
    if (!localOn) return;
    const asked = { key, localOn, aiOn };
    backendApi.notePhrases(field, roastId ?? null, extra ?? null).then((reply) => {
      const fresh = phraseEntry(reply);
      phraseCache.set(asked.key, fresh);
      const now = live.current;
      if (mounted.current && now.focused && now.key === asked.key && now.localOn && now.aiOn === asked.aiOn) {
        setEntry(fresh);
      }
    }, ignore);
  };

  const onBlur = () => {
    blurTimer.current = setTimeout(() => {
      blurTimer.current = null;
      generation.current++;
      setFocused(false);
      setSuggestion(NO_SUGGESTION);
    }, BLUR_MS);
  };

  const onText = (next: string) => {
    const previous = live.current.value;
    live.current.value = next;
    onChange(next);
    if (!composing.current) textChanged(previous, next, live.current.suggestion);
  };

  const accept = () => {
    const next = (value + suggestion.text).slice(0, maxLength);
    live.current.value = next;
    onChange(next);
    const count = readTaken() + 1;
    writeStorage(TAKEN_KEY, String(count));
    setTaken(count);
    generation.current++;
    textChanged(next, next, NO_SUGGESTION);
  };

  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (!suggestion.text || composing.current) return;
    if (event.key === 'Tab' && !event.shiftKey && caretAtEnd()) {
      event.preventDefault();
      accept();
    } else if (event.key === 'Escape') {
      event.preventDefault();
      event.stopPropagation();
      generation.current++;
      setSuggestion(NO_SUGGESTION);
    }
  };

  const focusArea = () => textArea()?.focus();

  const takeStarter = (starter: string) => {
    const next = starterText(starter);
    const previous = live.current.value;
    live.current.value = next;
    onChange(next);
    textChanged(previous, next, live.current.suggestion);
    focusArea();
  };

  const turnOnAi = useCallback(async () => {
    const info = appStore.getState().info;
    if (!info) return;
    setEnabling(true);
    try {
      await backendApi.savePrefs({ ...info.prefs, ai_autocomplete: true });
      await appStore.getState().loadInfo();
    } catch (reason) {
      if (mounted.current) setError(errorText(reason));
    } finally {
      if (mounted.current) {
        setEnabling(false);
        textArea()?.focus();
      }
    }
  }, []);

  const decline = () => {
    setDeclined(true);
    writeStorage(NO_OFFER_KEY, '1');
  };


  const hint: NoteHintState = {
    suggesting: !!suggestion.text,
    thinking,
    error,
    focused,
    empty: value.trim() === '',
    starters: entry?.starters.length ?? 0,
    localOn,
    aiOn,
    aiAvailable,
    taken,
    declined,
    infoLoaded,
  };

  const onCompositionStart = () => {
    composing.current = { value: live.current.value, suggestion: live.current.suggestion };
  };
  const onCompositionEnd = (text: string) => {
    const snapshot = composing.current;
    composing.current = null;
    if (snapshot) textChanged(snapshot.value, text, snapshot.suggestion);
  };

  return {
    areaRef,
    textArea,
    suggestion,
    hint,
    starters: entry?.starters ?? [],
    enabling,
    onText,
    onKeyDown,
    onFocus,
    onBlur,
    onCompositionStart,
    onCompositionEnd,
    takeStarter,
    turnOnAi,
    decline,
  };
}
