import { describe, expect, it } from 'vitest';
import { modelName } from './modelName';

describe('modelName', () => {
  it.each([
    ['gemini_pro', 'Gemini Pro'],
    ['gemini_flash', 'Gemini Flash'],
    ['claude_fable', 'Claude Fable'],
    [' gemini_pro ', 'Gemini Pro'],
    ['my_team_model', 'My Team Model'],
    ['gpt-5', 'Gpt-5'],
    ['', ''],
    [null, ''],
    [undefined, ''],
  ])('%j reads %j', (alias, expected) => {
    expect(modelName(alias)).toBe(expected);
  });
});
