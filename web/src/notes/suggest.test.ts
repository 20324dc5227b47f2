import { describe, expect, it } from 'vitest';
import {
  canAskAi,
  CompletionCache,
  completeFragment,
  continueSuggestion,
  isMissingCommand,
  localSuggestion,
  phraseEntry,
  splitSentences,
  starterText,
  suggestNextSentence,
  textSimilarity,
} from './suggest';

describe('continueSuggestion', () => {
  it.each([
    ['nothing typed keeps it all', '酸', '酸', '质明亮', '质明亮'],
    ['typing its start keeps the rest', '酸', '酸质', '质明亮', '明亮'],
    ['typing something else drops it', '酸', '酸甜', '质明亮', ''],
    ['a text that no longer starts with the base drops it', '酸质', '甜', '明亮', ''],
    ['no suggestion gives nothing', '酸', '酸质', '', ''],
  ])('%s', (_name, base, next, suggestion, rest) => {
    expect(continueSuggestion(base, next, suggestion)).toBe(rest);
  });
});

describe('completeFragment', () => {
  const phrases = ['甜感很好，余韵长', '一爆很密集', 'bright acidity with citrus', 'sweet finish'];
  it.each([
    ['one Chinese character is too short', '今天甜', null],
    ['two Chinese characters complete from a phrase start', '今天，甜感', { text: '很好，余韵长', phrase: 0 }],
    ['a Chinese fragment completes inside a phrase', '这锅爆很', { text: '密集', phrase: 1 }],
    ['a Chinese fragment ending in a blank gets nothing', '甜感 ', null],
    ['two ASCII letters are too short', 'so, br', null],
    ['three ASCII letters complete at a word start', 'so, bri', { text: 'ght acidity with citrus', phrase: 2 }],
    ['an ASCII fragment completes only where a phrase word begins', 'cit', { text: 'rus', phrase: 2 }],
    ['an ASCII fragment in mid-word of the phrase is passed over', 'itr', null],
    ['an ASCII suffix must start at a word boundary of the text', 'xfin', null],
    ['matching ignores case', 'SWE', { text: 'et finish', phrase: 3 }],
  ])('%s', (_name, text, expected) => {
    expect(completeFragment(text, phrases)).toEqual(expected);
  });

  it('passes over a match whose rest has fewer than two non-blank characters', () => {
    expect(completeFragment('很密', ['很密集'])).toBeNull();
    expect(completeFragment('很密', ['很密集', '很密很密集了'])).toEqual({ text: '很密集了', phrase: 1 });
  });

  it('returns at most 40 characters', () => {
    const long = 'abc ' + 'x'.repeat(60);
    expect(completeFragment('abc', [long])!.text).toHaveLength(40);
  });
});

describe('splitSentences', () => {
  it.each([
    ['甜感好，余韵长。酸偏尖！', ['甜感好', '余韵长', '酸偏尖']],
    ['出豆 205.5 度, 失重 13,5', ['出豆 205.5 度', '失重 13,5']],
    ['first.\n\nsecond ;  ', ['first', 'second']],
  ])('%s', (text, pieces) => {
    expect(splitSentences(text)).toEqual(pieces);
  });
});

describe('textSimilarity', () => {
  it('is 1 for the same text, 0 for nothing shared, and treats figures alike', () => {
    expect(textSimilarity('甜感很好', '甜感很好')).toBe(1);
    expect(textSimilarity('甜感', '酸质')).toBe(0);
    expect(textSimilarity('drop at 205.5', 'drop at 210')).toBe(1);
    expect(textSimilarity('', 'x')).toBe(0);
  });
});

describe('suggestNextSentence', () => {
  const next: [string, string][] = [
    ['甜感很好', '余韵也长'],
    ['酸质明亮', '下次出豆早一点'],
  ];
  it.each([
    ['follows the pair of the last sentence', '今天的豆子。甜感很好。', ['开头'], '余韵也长'],
    ['needs a finished sentence', '甜感很好', ['开头'], ''],
    ['skips a sentence already written', '甜感很好，余韵也长。', ['开头'], '开头'],
    ['falls back to a starter', '什么都不像。', ['先说香气'], '先说香气'],
    ['waits while a number may still be typed', 'dropped at 12.', ['Body was thin'], ''],
    ['after a blank the number is done', 'dropped at 12. ', ['body was thin'], 'Body was thin'],
    ['an ASCII mark gets a blank in front', 'nice cup.', ['body was thin'], ' Body was thin'],
    ['after a comma the first letter goes lower case', 'nice cup,', ['Body was thin'], ' body was thin'],
  ])('%s', (_name, text, starters, expected) => {
    expect(suggestNextSentence(text, next, starters)).toBe(expected);
  });

  it('keeps the earlier pair on equal similarity and takes a better later one', () => {
    const pairs: [string, string][] = [
      ['甜感好', '第一'],
      ['甜感好', '第二'],
      ['甜感很好', '第三'],
    ];
    expect(suggestNextSentence('甜感好。', pairs.slice(0, 2), [])).toBe('第一');
    expect(suggestNextSentence('甜感很好。', pairs, [])).toBe('第三');
  });
});

describe('localSuggestion', () => {
  const entry = phraseEntry({
    phrases: [
      { text: '一爆很密集', src: 'roast' },
      { text: '余韵也长', src: 'mine' },
    ],
    next: [['甜感很好', '余韵也长']],
    starters: [],
  });
  it('takes the fragment first, then the next sentence with its phrase source', () => {
    expect(localSuggestion('一爆', entry, true)).toEqual({ text: '很密集', source: 'roast' });
    expect(localSuggestion('甜感很好。', entry, true)).toEqual({ text: '余韵也长', source: 'mine' });
  });
  it('gives nothing when local completion is off or there are no phrases', () => {
    expect(localSuggestion('一爆', entry, false).text).toBe('');
    expect(localSuggestion('一爆', null, true).text).toBe('');
  });
});

describe('small rules', () => {
  it.each([
    ['abc', false],
    ['abcd', true],
    ['  abc  ', false],
    ['abcd\n  ', false],
  ])('canAskAi(%j) is %s', (text, asks) => {
    expect(canAskAi(text)).toBe(asks);
  });

  it('joins a starter with the comma of its language', () => {
    expect(starterText('香气')).toBe('香气，');
    expect(starterText('Aroma')).toBe('Aroma, ');
  });

  it('tells a command the back end does not have from a real failure', () => {
    expect(isMissingCommand('Command ai_complete not found')).toBe(true);
    expect(isMissingCommand('AI 网关没有回应')).toBe(false);
  });
});

describe('CompletionCache', () => {
  it('drops the oldest stored entry at the 31st, and reading does not refresh', () => {
    const cache = new CompletionCache();
    for (let i = 0; i < 30; i++) cache.set(`t${i}`, `c${i}`);
    expect(cache.get('t0')).toBe('c0');
    cache.set('t1', 'again'); // storing makes it the newest
    cache.set('t30', 'c30');
    expect(cache.size).toBe(30);
    expect(cache.has('t0')).toBe(false);
    expect(cache.get('t1')).toBe('again');
    cache.set('t31', 'c31');
    expect(cache.has('t2')).toBe(false);
    expect(cache.has('t1')).toBe(true);
    cache.clear();
    expect(cache.size).toBe(0);
  });
});
