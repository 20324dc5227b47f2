import { describe, expect, it } from 'vitest';
import { CUE_TONES, tonePlayer, type ToneContext } from './tones';

type Call = [string, ...number[]];

/** Records what the cues schedule, in the order they schedule it. */
function fakeAudio(state: AudioContextState = 'running') {
  const calls: Call[] = [];
  let resumes = 0;
  const param = (name: string) => ({
    setValueAtTime: (v: number, at: number) => calls.push([`${name}.set`, v, at]),
    linearRampToValueAtTime: (v: number, at: number) => calls.push([`${name}.ramp`, v, at]),
  });
  const ctx = {
    state,
    currentTime: 5,
    destination: {},
    resume: () => {
      resumes++;
      return Promise.resolve();
    },
    createOscillator: () => ({
      type: '',
      frequency: param('freq'),
      connect: () => undefined,
      start: (at: number) => calls.push(['start', at]),
      stop: (at: number) => calls.push(['stop', at]),
    }),
    createGain: () => ({ gain: param('gain'), connect: () => undefined }),
  };
  return { ctx: ctx as unknown as ToneContext, calls, resumes: () => resumes };
}

describe('playCue', () => {
  it('shapes each tone: 10 ms attack to half the volume, 30 ms release, 20 ms tail', () => {
    const audio = fakeAudio();
    tonePlayer(() => audio.ctx).playCue('back', 0.6);
    const start = 5.02;
    const peak = 0.3;
    const expected: Call[] = [];
    for (const [f, at, len] of CUE_TONES.back) {
      const from = start + at;
      const to = from + len;
      expected.push(
        ['freq.set', f, from],
        ['gain.set', 0, from],
        ['gain.ramp', peak, from + 0.01],
        ['gain.set', peak, to - 0.03],
        ['gain.ramp', 0, to],
        ['start', from],
        ['stop', to + 0.02],
      );
    }
    expect(audio.calls).toHaveLength(expected.length);
    audio.calls.forEach((call, i) => {
      expect(call[0]).toBe(expected[i][0]);
      call.slice(1).forEach((v, j) => expect(v).toBeCloseTo(expected[i][j + 1] as number, 9));
    });
  });

  it('caps the level at full volume', () => {
    const audio = fakeAudio();
    tonePlayer(() => audio.ctx).playCue('op_soon', 3);
    expect(audio.calls.find((c) => c[0] === 'gain.ramp')?.[1]).toBe(0.5);
  });

  it.each([0, -1, NaN])('is silent at volume %s and makes no audio context', (volume) => {
    let made = 0;
    tonePlayer(() => {
      made++;
      return fakeAudio().ctx;
    }).playCue('op_now', volume);
    expect(made).toBe(0);
  });

  it('makes the audio context once and wakes a suspended one', () => {
    let made = 0;
    const audio = fakeAudio('suspended');
    const player = tonePlayer(() => {
      made++;
      return audio.ctx;
    });
    player.resumeAudio();
    player.playCue('op_now', 0.5);
    player.playCue('drop_near', 0.5);
    expect(made).toBe(1);
    expect(audio.resumes()).toBe(3);
    expect(audio.calls.filter((c) => c[0] === 'start')).toHaveLength(2 + 3);
  });

  it('stays silent, without errors, when there is no audio or creating it fails', () => {
    expect(() => tonePlayer(() => null).playCue('lost', 1)).not.toThrow();
    const failing = tonePlayer(() => {
      throw new Error('no audio device');
    });
    expect(() => failing.playCue('lost', 1)).not.toThrow();
    expect(() => failing.resumeAudio()).not.toThrow();
  });
});
