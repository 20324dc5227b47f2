import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import ts from 'typescript';
import { afterEach, describe, expect, it } from 'vitest';
import { contractModule, run } from './contract-module.mjs';

const arg = (key, kind, extra = {}) => ({ key, kind, optional: false, ...extra });
const command = (name, args, mode = 'sync') => ({ name, mode, state: true, inputs: 'state', args });

// One command per kind the back end writes, in the shape of its table.
const TABLE = {
  commands: [
    command('set_stock', [arg('id', 'text'), arg('grams', 'number', { optional: true }), arg('limit', 'integer')]),
    command('save_plan', [arg('plan', 'record', { type: 'Plan' }), arg('on', 'flag')], 'async'),
    command('count_lots', [arg('counts', 'list', { type: 'Count' }), arg('tags', 'list', { type: 'text' })]),
    command('mark', [arg('kind', 'event_kind', { type: 'EventKind' }), arg('extra', 'any', { optional: true })]),
    command('app_info', []),
  ],
};

// The records the fixture's commands name, as the page's types module has them.
const TYPES = [
  'export interface Plan { name: string }',
  'export interface Count { id: string; left_g: number }',
  "export type EventKind = 'charge' | 'drop';",
].join('\n');

let dirs = [];
afterEach(() => {
  for (const d of dirs) fs.rmSync(d, { recursive: true, force: true });
  dirs = [];
});

function folder() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'contract-module-'));
  dirs.push(dir);
  return dir;
}

// Type errors of a page file that uses the module generated from `table`.
function typeErrors(table, page, types = TYPES) {
  const dir = folder();
  fs.writeFileSync(path.join(dir, 'types.ts'), types);
  fs.writeFileSync(path.join(dir, 'commandTable.gen.ts'), contractModule(table));
  fs.writeFileSync(path.join(dir, 'page.ts'), `import type { CommandArgs } from './commandTable.gen';\n${page}\n`);
  const program = ts.createProgram([path.join(dir, 'page.ts')], {
    strict: true,
    noEmit: true,
    target: ts.ScriptTarget.ES2022,
    module: ts.ModuleKind.ESNext,
    moduleResolution: ts.ModuleResolutionKind.Bundler,
    skipLibCheck: true,
    types: [],
  });
  return ts
    .getPreEmitDiagnostics(program)
    .map((d) => `${path.basename(d.file?.fileName ?? '')}: ${ts.flattenDiagnosticMessageText(d.messageText, ' ')}`);
}

describe('the generated command module', () => {
  it('lists every command with its mode, inputs and arguments as the back end wrote them', async () => {
    const dir = folder();
    const file = path.join(dir, 'commandTable.gen.ts');
    fs.writeFileSync(path.join(dir, 'commands.json'), JSON.stringify(TABLE));
    run(path.join(dir, 'commands.json'), file);
    const text = fs.readFileSync(file, 'utf8');
    // Load the constant as plain JavaScript.
    const js = ts.transpileModule(text, { compilerOptions: { module: ts.ModuleKind.ESNext } }).outputText;
    fs.writeFileSync(path.join(dir, 'table.mjs'), js);
    const { COMMANDS, COMMAND_SIGNATURES } = await import(path.join(dir, 'table.mjs'));
    expect(Object.keys(COMMANDS)).toEqual(['app_info', 'count_lots', 'mark', 'save_plan', 'set_stock']);
    expect(Object.keys(COMMAND_SIGNATURES)).toEqual(Object.keys(COMMANDS));
    for (const c of TABLE.commands) {
      expect(COMMANDS[c.name]).toEqual({ mode: c.mode, args: c.args.map((a) => a.key) });
      expect(COMMAND_SIGNATURES[c.name]).toEqual({ state: c.state, inputs: c.inputs, params: c.args });
    }
  });

  it.each([
    ['set_stock', '{ id: string; grams?: number | null; limit: number }'],
    ['save_plan', '{ plan: Plan; on: boolean }'],
    ['count_lots', '{ counts: Count[]; tags: string[] }'],
    ['mark', '{ kind: EventKind; extra?: unknown }'],
    ['app_info', 'Record<never, never>'],
  ])('types the arguments of %s as %s', (name, type) => {
    expect(contractModule(TABLE)).toContain(`  ${name}: ${type};\n`);
  });

  it('imports the record types it names from the types module, once each', () => {
    expect(contractModule(TABLE)).toContain("import type { Count, EventKind, Plan } from './types';\n");
  });

  it('takes the right arguments and refuses a wrong kind, a missing key and an unknown key', () => {
    const page = [
      "const ok: CommandArgs['set_stock'] = { id: 'b1', limit: 3 };",
      "const plan: CommandArgs['save_plan'] = { plan: { name: 'p' }, on: true };",
      "const wrongKind: CommandArgs['set_stock'] = { id: 'b1', grams: '5', limit: 3 };",
      "const missing: CommandArgs['save_plan'] = { on: true };",
      "const unknown: CommandArgs['mark'] = { kind: 'drop', other: 1 };",
      'export { ok, plan, wrongKind, missing, unknown };',
    ].join('\n');
    const errors = typeErrors(TABLE, page);
    expect(errors).toHaveLength(3);
    expect(errors[0]).toMatch(/'string' is not assignable to type 'number'/);
    expect(errors[1]).toMatch(/'plan' is missing/);
    expect(errors[2]).toMatch(/'other' does not exist/);
  });

  it('fails the page that sends a kind the back end changed', () => {
    const page = "export const sent: CommandArgs['set_stock'] = { id: 'b1', grams: 5, limit: 3 };";
    expect(typeErrors(TABLE, page)).toEqual([]);
    const changed = structuredClone(TABLE);
    changed.commands[0].args[1] = arg('grams', 'text', { optional: true });
    expect(typeErrors(changed, page)).toEqual([expect.stringMatching(/'number' is not assignable to type 'string'/)]);
  });

  it('fails the page whose types module lacks a record the back end names', () => {
    const errors = typeErrors(TABLE, 'export type Some = CommandArgs;', TYPES.replace('Count', 'LotCount'));
    expect(errors).toEqual([expect.stringMatching(/no exported member 'Count'/)]);
  });

  it.each([
    ['an unknown kind', [arg('when', 'date')], /argument when: the kind "date" has no type on the page/],
    ['a record without its type name', [arg('plan', 'record')], /argument plan: the back end names no type for its record/],
    ['a list of an unnamed record', [arg('xs', 'list', { type: '' })], /argument xs: the back end names no type for its list/],
  ])('refuses a table with %s', (_name, args, message) => {
    expect(() => contractModule({ commands: [command('odd_one', args)] })).toThrow(message);
  });

  it('refuses a table that is not a list of commands, or lists one twice', () => {
    expect(() => contractModule({})).toThrow(/no "commands" list/);
    expect(() => contractModule({ commands: [command('app_info', []), command('app_info', [])] })).toThrow(/listed twice/);
    expect(() => contractModule({ commands: [command('app_info', [], 'later')] })).toThrow(/mode "later"/);
  });

  it('leaves the file alone when its text is already the same', () => {
    const dir = folder();
    const input = path.join(dir, 'commands.json');
    const output = path.join(dir, 'out.ts');
    fs.writeFileSync(input, JSON.stringify(TABLE));
    run(input, output);
    const past = new Date(2000, 0, 1);
    fs.utimesSync(output, past, past);
    run(input, output);
    expect(fs.statSync(output).mtime.getTime()).toBe(past.getTime());
    fs.writeFileSync(input, JSON.stringify({ commands: TABLE.commands.slice(1) }));
    run(input, output);
    expect(fs.statSync(output).mtime.getTime()).not.toBe(past.getTime());
  });
});
