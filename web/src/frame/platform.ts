// Root-element details the style sheet reads.

export type OsKind = 'mac' | 'windows' | 'other';

export function osFromUserAgent(userAgent: string): OsKind {
  if (userAgent.includes('Mac')) return 'mac';
  if (userAgent.includes('Windows')) return 'windows';
  return 'other';
}

export type ColorScheme = 'light' | 'dark';

export const DARK_QUERY = '(prefers-color-scheme: dark)';
