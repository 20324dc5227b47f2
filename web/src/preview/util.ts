// Small helpers of the preview back end: ids, dates, rounding, waiting and
// the event hub that stands in for the shell's events.

let counter = 0;
export function newId(prefix: string): string {
  counter += 1;
  return `${prefix}-${Date.now().toString(36)}-${counter.toString(36)}`;
}

export const round1 = (v: number): number => Math.round(v * 10) / 10;
export const round2 = (v: number): number => Math.round(v * 100) / 100;
export const clamp = (v: number, lo: number, hi: number): number => Math.min(hi, Math.max(lo, v));

const DAY_MS = 86_400_000;
export function daysAgo(days: number): Date {
  return new Date(Date.now() - days * DAY_MS);
}
export function isoAt(days: number): string {
  return daysAgo(days).toISOString();
}
export function dayText(date: Date): string {
  const p = (n: number) => String(n).padStart(2, '0');
  return `${date.getFullYear()}-${p(date.getMonth() + 1)}-${p(date.getDate())}`;
}
export function dayAgo(days: number): string {
  return dayText(daysAgo(days));
}
export function ageDays(iso: string): number {
  return Math.max(0, Math.floor((Date.now() - new Date(iso).getTime()) / DAY_MS));
}

export const sleep = (ms: number): Promise<void> => new Promise((resolve) => setTimeout(resolve, ms));

export function fail(message: string): never {
  throw new PreviewFailure(message);
}

// A refusal in the back end's words; the command client translates it.
export class PreviewFailure extends Error {}

type Handler = (payload: unknown) => void;
const handlers = new Map<string, Set<Handler>>();

export function emit(event: string, payload: unknown): void {
  for (const h of [...(handlers.get(event) ?? [])]) h(payload);
}

export function listen(event: string, handler: Handler): () => void {
  let set = handlers.get(event);
  if (!set) handlers.set(event, (set = new Set()));
  set.add(handler);
  return () => {
    set.delete(handler);
  };
}

export function clone<T>(value: T): T {
  return structuredClone(value);
}

// Readers of a call's arguments, which arrive as the page sent them: only the
// keys the command takes may be read, and a value of another kind reads as
// missing.
const valueOf = <A extends object>(args: A, key: keyof A & string): unknown => (args as Record<string, unknown>)[key];

export function text<A extends object>(args: A, key: keyof A & string): string {
  const v = valueOf(args, key);
  return typeof v === 'string' ? v : '';
}
export function optText<A extends object>(args: A, key: keyof A & string): string | null {
  const v = valueOf(args, key);
  return typeof v === 'string' ? v : null;
}
export function num<A extends object>(args: A, key: keyof A & string): number | null {
  const v = valueOf(args, key);
  return typeof v === 'number' && Number.isFinite(v) ? v : null;
}
export function flag<A extends object>(args: A, key: keyof A & string): boolean | null {
  const v = valueOf(args, key);
  return typeof v === 'boolean' ? v : null;
}
