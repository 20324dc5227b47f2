import { describe, expect, it } from 'vitest';
import { FALLBACK_LANGUAGE_TAG, guardLanguage, isValidLanguageTag, usableLanguageTag } from './languageTag';

describe('language tags', () => {
  it.each([
    ['zh-CN', true],
    ['en-US', true],
    ['en', true],
    ['C', false],
    ['C.UTF-8', false],
    ['en_US.UTF-8', false],
    ['', false],
    [undefined, false],
    [42, false],
  ])('%s valid: %s', (tag, valid) => {
    expect(isValidLanguageTag(tag)).toBe(valid);
  });

  it.each([
    [['C', 'en-GB'], 'en-GB'],
    [['C', 'C.UTF-8'], FALLBACK_LANGUAGE_TAG],
    [[], FALLBACK_LANGUAGE_TAG],
  ])('picks a usable tag from %j', (candidates, expected) => {
    expect(usableLanguageTag(candidates)).toBe(expected);
  });

  it('replaces a bad navigator.language so a number format can be built from it', () => {
    const nav = { language: 'C', languages: ['C'] };
    expect(guardLanguage(nav)).toBe(FALLBACK_LANGUAGE_TAG);
    expect(() => new Intl.NumberFormat(nav.language)).not.toThrow();
    expect(nav.language).toBe(FALLBACK_LANGUAGE_TAG);
  });

  it('leaves a valid navigator.language alone', () => {
    const nav = { language: 'en-US', languages: ['en-US'] };
    expect(guardLanguage(nav)).toBe('en-US');
    expect(nav.language).toBe('en-US');
  });
});
