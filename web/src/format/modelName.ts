// The gateway's model aliases are ids ("gemini_pro"); the pages name the
// model the way a person would.
const KNOWN_MODELS: Readonly<Record<string, string>> = {
  gemini_pro: 'Gemini Pro',
  gemini_flash: 'Gemini Flash',
  claude_fable: 'Claude Fable',
};

/** A readable name for a model alias; an unknown alias has its words spaced and capitalised. */
export function modelName(alias: string | null | undefined): string {
  const id = (alias ?? '').trim();
  if (id === '') return '';
  const known = KNOWN_MODELS[id.toLowerCase()];
  if (known) return known;
  return id
    .split(/[_\s]+/)
    .filter((word) => word !== '')
    .map((word) => word.charAt(0).toUpperCase() + word.slice(1))
    .join(' ');
}
