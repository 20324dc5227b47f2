// Note suggestions on the built-in phrasebook (the same text the native
// back end carries), the roaster's earlier notes and the bean names.
import type { NotePhrases, RoastRecord } from '../api/types';
import { splitSentences } from '../notes/suggest';
import phrasebookText from '../notes/phrasebook.txt?raw';
import termsText from '../notes/phrase_terms.txt?raw';
import { formatClock as clock, weightLossPct } from '../format/time';
import { db } from './state';
import { round1 } from './util';

interface Entry {
  kind: 'R' | 'C';
  situations: string[];
  sentences: string[];
}

function parse(text: string): Entry[] {
  const entries: Entry[] = [];
  for (const raw of text.split('\n')) {
    const line = raw.trim();
    if (!line || line.startsWith('#')) continue;
    const [kind, sits, ...note] = line.split('|');
    const k = kind?.trim();
    if ((k !== 'R' && k !== 'C') || note.length === 0) continue;
    entries.push({
      kind: k,
      situations: (sits ?? '').split(/[,，]/).map((s) => s.trim()).filter(Boolean),
      sentences: splitSentences(note.join('|')),
    });
  }
  return entries;
}

const book = parse(phrasebookText);
const terms = termsText.split('\n').map((t) => t.trim()).filter(Boolean);

function situationsOf(r: RoastRecord | undefined): Set<string> {
  const out = new Set<string>();
  if (!r) return out;
  const s = r.summary;
  if (s.yellow && s.yellow.t < 210) out.add('fast_drying');
  if (s.dtr !== null) {
    if (s.dtr >= 24) out.add('dev_long');
    if (s.dtr < 15) out.add('dev_short');
  }
  if (s.avg_abs_dev !== null && r.plan) {
    if (s.avg_abs_dev <= 2) out.add('on_plan');
    if (s.avg_abs_dev >= 6) out.add('off_plan');
  }
  const loss = weightLossPct(r.batch_g, r.outcome?.roasted_g);
  if (loss !== null && loss >= 16) out.add('loss_high');
  if (loss !== null && loss < 11) out.add('loss_low');
  for (const word of [...(r.cupping?.issues ?? []), ...(r.cupping?.liked ?? [])]) out.add(word);
  return out;
}


// Temperatures in the unit the roaster reads them in.
function temp(celsius: number): string {
  return db.prefs.temp_unit === 'F' ? `${round1(celsius * 1.8 + 32)}°F` : `${round1(celsius)}°C`;
}

function valuesOf(r: RoastRecord | undefined): Record<string, string> {
  if (!r) return {};
  const s = r.summary;
  const out: Record<string, string> = { charge_bt: temp(s.charge_bt) };
  if (s.tp) out.tp_time = clock(s.tp.t);
  if (s.yellow) out.yellow_time = clock(s.yellow.t);
  if (s.first_crack) {
    out.fc_time = clock(s.first_crack.t);
    out.fc_bt = temp(s.first_crack.bt);
  }
  if (s.drop) {
    out.drop_time = clock(s.drop.t);
    out.drop_bt = temp(s.drop.bt);
  }
  if (s.dev_time !== null) out.dev_time = `${Math.round(s.dev_time)} 秒`;
  if (s.dtr !== null) out.dtr = `${s.dtr}%`;
  if (s.ror_at_fc !== null) out.ror_fc = `${s.ror_at_fc}`;
  if (s.ror_at_drop !== null) out.ror_drop = `${s.ror_at_drop}`;
  const loss = weightLossPct(r.batch_g, r.outcome?.roasted_g);
  if (loss !== null) out.loss = `${loss}%`;
  return out;
}

// A sentence whose every {name} this roast can fill; none otherwise.
function filled(sentence: string, values: Record<string, string>): string | null {
  let missing = false;
  const out = sentence.replace(/\{([^}]*)\}/g, (_m, name: string) => {
    const v = values[name];
    if (v === undefined) missing = true;
    return v ?? '';
  });
  return missing ? null : out;
}

export function notePhrases(field: string, roastId: string | null, onScreen: string | null): NotePhrases {
  const kind = field === 'cupping_note' ? 'C' : 'R';
  const roast = db.roasts.find((r) => r.id === roastId);
  const met = situationsOf(roast);
  const values = valuesOf(roast);
  const phrases: NotePhrases['phrases'] = [];
  const next: [string, string][] = [];
  const starters: string[] = [];
  const seen = new Set<string>();
  const add = (text: string, src: string) => {
    if (!text || seen.has(text)) return;
    seen.add(text);
    phrases.push({ text, src });
  };
  const entries = book.filter((e) => e.kind === kind);
  const matching = entries.filter((e) => e.situations.some((s) => met.has(s)));
  const general = entries.filter((e) => e.situations.length === 0);
  for (const [list, src] of [[matching, 'roast'], [general, 'common']] as const)
    for (const e of list) {
      const sentences = e.sentences.map((s) => filled(s, values));
      sentences.forEach((s, i) => {
        if (s === null) return;
        add(s, src);
        const following = sentences[i + 1];
        if (following) next.push([s, following]);
      });
      if (src === 'roast' && sentences[0] && starters.length < 3 && !starters.includes(sentences[0])) starters.push(sentences[0]);
    }
  const own = db.roasts
    .filter((r) => r.id !== roastId)
    .map((r) => (kind === 'C' ? r.cupping?.text : r.outcome?.notes) ?? '');
  for (const text of [...own, onScreen ?? '']) for (const s of splitSentences(text)) add(s, 'mine');
  for (const b of db.beans) add(b.info.name, 'bean');
  for (const t of terms) add(t, 'common');
  return { phrases, next, starters };
}
