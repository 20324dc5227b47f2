// The client's command table held against the commands the back end binds.
// The back end's table is written by tests/shell/contract_writer.cpp; ctest
// runs that first and passes its path in ZUVOD_CONTRACT_FILE.
import { describe, expect, it } from 'vitest';
import { COMMANDS, type CommandName } from './commands';

interface BoundArg {
  key: string;
  kind: string;
  type?: string;
  optional: boolean;
}
interface BoundCommand {
  name: string;
  mode: string;
  state: boolean;
  inputs: string;
  args: BoundArg[];
}

// Commands the client already calls but the back end does not bind yet.
// Take a command off this list when its binding lands.
const NOT_BUILT_YET: ReadonlySet<CommandName> = new Set<CommandName>([]);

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
    throw new Error(`cannot read the back end's command table at ${path} (the shell contract test writes it): ${e}`);
  }
  return (JSON.parse(text) as { commands: BoundCommand[] }).commands;
}

const clientNames = Object.keys(COMMANDS) as CommandName[];

if (!contractFile) {
  // Run by hand (npx vitest): there is no table to compare with.
  it.skip('command contract: needs the back end table; run it through ctest, or set ZUVOD_CONTRACT_FILE to build/contract/commands.json', () => {});
}

describe.runIf(contractFile)('the command contract', () => {
  const load = () => readBound(contractFile!);

  it('has a client entry for every command the back end binds', async () => {
    const lacking = (await load()).map((c) => c.name).filter((name) => !(name in COMMANDS));
    expect(lacking, 'bound by the back end but missing from the client').toEqual([]);
  });

  it('lists as not built only commands the back end does not bind', async () => {
    const bound = new Set((await load()).map((c) => c.name));
    const builtNow = [...NOT_BUILT_YET].filter((name) => bound.has(name));
    expect(builtNow, 'bound now: take them off NOT_BUILT_YET').toEqual([]);
  });

  it('calls every built command by its mode and argument keys', async () => {
    const bound = new Map((await load()).map((c) => [c.name, c]));
    const faults: string[] = [];
    for (const name of clientNames.filter((n) => !NOT_BUILT_YET.has(n))) {
      const backend = bound.get(name);
      const client = COMMANDS[name];
      if (!backend) {
        faults.push(`${name}: not bound by the back end`);
        continue;
      }
      if (backend.mode !== client.mode) faults.push(`${name}: mode ${client.mode}, the back end's is ${backend.mode}`);
      const theirs = backend.args.map((a) => a.key);
      if (theirs.join() !== client.args.join()) {
        faults.push(`${name}: argument keys [${client.args.join(', ')}], the back end reads [${theirs.join(', ')}]`);
      }
    }
    expect(faults).toEqual([]);
  });
});
