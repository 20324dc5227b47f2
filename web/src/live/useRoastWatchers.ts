// The roast-time watchers that run above every page, so alerts and link
// tones also come while another page is open: audio unlocking on the first
// gesture, plan alerts with their tones and messages, and the tones for a
// lost and a restored reading.
import { useEffect, useRef } from 'react';
import type { AppState } from '../store';
import { appStore, useAppStore } from '../store';
import { alertsForSnapshot, linkToneFor, type AlertKind } from './alerts';
import { playCue, resumeAudio } from './tones';
import { useTimedNotice } from './useNotices';

const ALERT_SECONDS = 6;

// One notice per kind of alert: a newer one takes the older one's place.
const noticeKey = (kind: AlertKind) => `roast-${kind}`;

export function cueVolume(info: AppState['info']): number {
  const prefs = info?.prefs;
  return prefs?.sound ? prefs.sound_volume : 0;
}

function useAudioUnlock(): void {
  useEffect(() => {
    const unlock = () => resumeAudio();
    window.addEventListener('pointerdown', unlock, true);
    window.addEventListener('keydown', unlock, true);
    return () => {
      window.removeEventListener('pointerdown', unlock, true);
      window.removeEventListener('keydown', unlock, true);
    };
  }, []);
}

function usePlanAlerts(volume: number): void {
  const notify = useTimedNotice();
  const roast = useAppStore((s) => s.roast);
  const fired = useRef(new Set<string>());
  const latest = useRef({ roast, volume, notify });
  useEffect(() => {
    latest.current = { roast, volume, notify };
  });

  const t = roast?.t;
  const phase = roast?.phase;
  const lastBt = roast?.samples.length ? roast.samples[roast.samples.length - 1].bt : undefined;

  useEffect(() => {
    const { roast: snapshot, volume: vol, notify: show } = latest.current;
    if (!snapshot) return;
    for (const alert of alertsForSnapshot(snapshot, fired.current)) {
      playCue(alert.kind, vol);
      for (const kind of alert.ends) appStore.getState().dropNotice(noticeKey(kind));
      // Shown on the roast page, away from its readouts; the store drops
      // them when the roast ends.
      show({ key: noticeKey(alert.kind), level: alert.kind === 'op_soon' ? 'info' : 'warning', text: alert.text }, ALERT_SECONDS);
    }
  }, [t, phase, lastBt]);
}

function useLinkTones(volume: number): void {
  const phase = useAppStore((s) => s.roast?.phase);
  const error = useAppStore((s) => s.lastError);
  const wasLost = useRef(false);
  useEffect(() => {
    const { lost, cue } = linkToneFor(wasLost.current, phase, error);
    wasLost.current = lost;
    if (cue) playCue(cue, volume);
  }, [phase, error, volume]);
}

/** Mounted once, in the frame's recovery bar, for the life of the page. */
export function useRoastWatchers(): void {
  const volume = useAppStore((s) => cueVolume(s.info));
  useAudioUnlock();
  usePlanAlerts(volume);
  useLinkTones(volume);
}
