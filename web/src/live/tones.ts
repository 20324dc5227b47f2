// Short sine-tone cues through the web view's audio interface. Without
// audio (none offered, or creating it fails) every cue is silent, never an
// error: the alerts still show their messages.

export type Cue = 'op_soon' | 'op_now' | 'fc_near' | 'drop_near' | 'lost' | 'back' | 'test';

/** Hz, start offset s, length s. */
export type Tone = readonly [freq: number, at: number, len: number];

export const CUE_TONES: Readonly<Record<Cue, readonly Tone[]>> = {
  op_soon: [[660, 0, 0.09]],
  op_now: [
    [880, 0, 0.12],
    [880, 0.18, 0.12],
  ],
  fc_near: [
    [660, 0, 0.12],
    [880, 0.16, 0.12],
    [1100, 0.32, 0.16],
  ],
  drop_near: [
    [880, 0, 0.12],
    [1100, 0.16, 0.12],
    [1320, 0.32, 0.22],
  ],
  lost: [
    [220, 0, 0.3],
    [196, 0.38, 0.4],
  ],
  back: [
    [520, 0, 0.1],
    [780, 0.12, 0.14],
  ],
  test: [
    [880, 0, 0.12],
    [880, 0.18, 0.12],
  ],
};

const LEAD_IN = 0.02;
const ATTACK = 0.01;
const RELEASE = 0.03;
const TAIL = 0.02;
const FULL_SCALE = 0.5;

/** The slice of the Web Audio interface the cues use. */
export type ToneContext = Pick<AudioContext, 'state' | 'currentTime' | 'destination' | 'resume' | 'createOscillator' | 'createGain'>;

function scheduleTone(ctx: ToneContext, [freq, at, len]: Tone, start: number, peak: number): void {
  const from = start + at;
  const to = from + len;
  const osc = ctx.createOscillator();
  osc.type = 'sine';
  osc.frequency.setValueAtTime(freq, from);
  const gain = ctx.createGain();
  gain.gain.setValueAtTime(0, from);
  gain.gain.linearRampToValueAtTime(peak, from + ATTACK);
  gain.gain.setValueAtTime(peak, to - RELEASE);
  gain.gain.linearRampToValueAtTime(0, to);
  osc.connect(gain);
  gain.connect(ctx.destination);
  osc.start(from);
  osc.stop(to + TAIL);
}

function wake(ctx: ToneContext): void {
  if (ctx.state !== 'suspended') return;
  try {
    void ctx.resume().catch(() => undefined);
  } catch {
    // A context that cannot resume stays silent.
  }
}

export interface TonePlayer {
  playCue(cue: Cue, volume: number): void;
  resumeAudio(): void;
}

/** A player whose audio context is made once, on first need. */
export function tonePlayer(create: () => ToneContext | null): TonePlayer {
  let ctx: ToneContext | null | undefined;
  const context = (): ToneContext | null => {
    if (ctx === undefined) {
      try {
        ctx = create();
      } catch {
        ctx = null;
      }
    }
    return ctx;
  };
  return {
    playCue(cue, volume) {
      if (!(volume > 0)) return;
      const audio = context();
      if (!audio) return;
      try {
        wake(audio);
        const start = audio.currentTime + LEAD_IN;
        const peak = Math.min(1, Math.max(0, volume)) * FULL_SCALE;
        for (const tone of CUE_TONES[cue] ?? []) scheduleTone(audio, tone, start, peak);
      } catch {
        // No sound is better than a broken page.
      }
    },
    resumeAudio() {
      const audio = context();
      if (audio) wake(audio);
    },
  };
}

function pageAudio(): ToneContext | null {
  const scope = globalThis as unknown as { AudioContext?: typeof AudioContext; webkitAudioContext?: typeof AudioContext };
  const Ctor = scope.AudioContext ?? scope.webkitAudioContext;
  return Ctor ? new Ctor() : null;
}

const player = tonePlayer(pageAudio);

export const playCue = player.playCue;
export const resumeAudio = player.resumeAudio;
