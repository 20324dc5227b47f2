// The page's command table (commandTable.gen.ts, generated at build time) held
// against the table the back end binds: the build writes that table with
// zuvod_contract, and ctest passes its path in ZUVOD_CONTRACT_FILE. They
// differ only when the generated module is stale, and then the page was
// typechecked against commands, keys or kinds the back end no longer has.
import { describe, expect, it } from 'vitest';
import { COMMANDS, COMMAND_SIGNATURES, type CommandName, type CommandParam } from './commands';

interface BoundCommand {
  name: string;
  mode: string;
  state: boolean;
  inputs: string;
  args: CommandParam[];
}

const env = (globalThis as { process?: { env: Record<string, string | undefined> } }).process?.env ?? {};
const contractFile = env.ZUVOD_CONTRACT_FILE;

async function readBound(path: string): Promise<BoundCommand[]> {
  // No Node typings in this project: the module is loaded by name.
  const fsModule = 'node:fs/promises';
  const fs = (await import(/* @vite-ignore */ fsModule)) as { readFile(p: string, e: string): Promise<string> };
  let text: string;
  try {
    text = await fs.readFile(path, 'utf8');
  } catch (e) {
    throw new Error(`cannot read the back end's command table at ${path} (the build writes it): ${e}`);
  }
  return (JSON.parse(text) as { commands: BoundCommand[] }).commands;
}

const describeParam = (p: CommandParam) => `${p.key}: ${p.kind}${p.type ? ` ${p.type}` : ''}${p.optional ? '?' : ''}`;

// What differs between the page's entry for a command and the back end's.
function differences(name: string, backend: BoundCommand): string[] {
  const client = COMMANDS[name as CommandName];
  const signature = COMMAND_SIGNATURES[name as CommandName];
  const out: string[] = [];
  if (backend.mode !== client.mode) out.push(`${name}: mode ${client.mode}, the back end's is ${backend.mode}`);
  if (backend.state !== signature.state || backend.inputs !== signature.inputs) {
    out.push(`${name}: inputs ${signature.inputs}, the back end's are ${backend.inputs}`);
  }
  const ours = signature.params.map(describeParam).join(', ');
  const theirs = backend.args.map(describeParam).join(', ');
  if (ours !== theirs) out.push(`${name}: arguments [${ours}], the back end reads [${theirs}]`);
  if (client.args.join() !== backend.args.map((a) => a.key).join()) out.push(`${name}: keys out of step with its arguments`);
  return out;
}

if (!contractFile) {
  // Run by hand (npx vitest) without the variable: nothing to compare with.
  it.skip('command contract: set ZUVOD_CONTRACT_FILE to build/contract/commands.json, or run it through ctest', () => {});
}

describe.runIf(contractFile)('the command contract', () => {
  const load = () => readBound(contractFile!);
  const stale = 'the page\'s command table is stale: build again (it is generated from the back end\'s)';

  it('names the commands the back end binds, and no others', async () => {
    const bound = (await load()).map((c) => c.name).sort();
    expect(Object.keys(COMMANDS).sort(), stale).toEqual(bound);
    expect(Object.keys(COMMAND_SIGNATURES).sort(), stale).toEqual(bound);
  });

  it('gives every command the back end\'s mode, inputs and argument keys, kinds and types', async () => {
    const faults = (await load())
      .filter((c) => c.name in COMMANDS)
      .flatMap((c) => differences(c.name, c));
    expect(faults, stale).toEqual([]);
  });
});
