// The text a page shows for a failure it caught. A failed command rejects
// with an Error whose message is already the display text (see bridge.ts);
// anything else thrown is shown as it stands.
export function errorText(reason: unknown): string {
  return reason instanceof Error ? reason.message : String(reason);
}
