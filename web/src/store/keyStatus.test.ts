import { describe, expect, it } from 'vitest';
import type { AppInfo } from '../api/types';
import { isKeyStatusOnly, withKeyStatus } from './keyStatus';

function info(over: Partial<AppInfo> = {}): AppInfo {
  return {
    version: '1.0.0',
    data_dir: '/tmp/z',
    has_api_key: false,
    key: { state: 'checking' },
    ai: { base_url: 'http://g', model: 'gemini_pro', complete_model: '' },
    machine: { name: 'RE zed' } as AppInfo['machine'],
    machine_offsets: {},
    prefs: { sound: true, sound_volume: 0.6, language: 'zh', temp_unit: 'C', currency: '¥', ai_autocomplete: false, local_complete: true },
    staging_url: 'http://s',
    prod_url: 'http://p',
    ...over,
  };
}

describe('the key-status poll', () => {
  it('takes over only the key fields of a fresh read', () => {
    const held = info();
    // A fresh read brings new objects for everything, as a reload does.
    const fresh = info({ key: { state: 'ready', source: 'gcloud' }, has_api_key: true });
    const merged = withKeyStatus(held, fresh);
    expect(merged.key).toEqual({ state: 'ready', source: 'gcloud' });
    expect(merged.has_api_key).toBe(true);
    expect(merged.machine).toBe(held.machine);
    expect(merged.ai).toBe(held.ai);
  });

  it('takes the whole read when nothing is held yet', () => {
    const fresh = info();
    expect(withKeyStatus(null, fresh)).toBe(fresh);
  });

  // The settings page refills its forms on every change of the info except
  // one that only moved the key status: an unsaved edit survives the poll.
  it.each([
    ['a key-status poll', (held: AppInfo) => withKeyStatus(held, info({ key: { state: 'missing', note: 'x' } })), true],
    ['a reload', () => info(), false],
    ['a volume moved on the slider', (held: AppInfo) => ({ ...held, prefs: { ...held.prefs, sound_volume: 0.3 } }), false],
    ['a reload that also moved the key', () => info({ key: { state: 'ready', source: 'env' } }), false],
  ])('tells %s apart (key only: %s)', (_, next, keyOnly) => {
    const held = info();
    expect(isKeyStatusOnly(held, next(held))).toBe(keyOnly);
  });

  it('counts the first info as a reload', () => {
    expect(isKeyStatusOnly(null, info())).toBe(false);
  });
});
