import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import { checkImports, formatViolation, run } from './import-rules.mjs';

// The client every tree starts from: a command table, the bridge behind it
// and the index the pages import.
const CLIENT = {
  'api/backendApi.ts': [
    "import { invokeBackend } from './bridge';",
    'export const backendApi = {',
    "  listBeans: () => invokeBackend('list_beans'),",
    "  analysis: (filter: unknown) => invokeBackend('analysis', { filter }),",
    '};',
  ].join('\n'),
  'api/bridge.ts': [
    "export const inShell = 'x' in globalThis;",
    'export async function invokeBackend(command: string, args?: object) {',
    "  return (await import('../preview/backend')).mockInvoke(command, args);",
    '}',
  ].join('\n'),
  'api/index.ts': "export { backendApi } from './backendApi';\nexport { inShell, invokeBackend } from './bridge';",
  'preview/backend.ts': [
    'export async function mockInvoke(command: string, _args?: object) {',
    "  return command === 'list_beans' ? [] : null;",
    '}',
  ].join('\n'),
};

let dirs = [];

function tree(files) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'import-rules-'));
  dirs.push(root);
  const src = path.join(root, 'src');
  for (const [name, text] of Object.entries({ ...CLIENT, ...files })) {
    if (text === null) continue;
    fs.mkdirSync(path.dirname(path.join(src, name)), { recursive: true });
    fs.writeFileSync(path.join(src, name), text);
  }
  return src;
}

const lines = (src) => checkImports(src).map(formatViolation).sort();

afterEach(() => {
  for (const d of dirs) fs.rmSync(d, { recursive: true, force: true });
  dirs = [];
});

describe('import rules', () => {
  const cases = [
    {
      name: 'pages that share a piece through a shared folder pass',
      files: {
        'main.tsx': "import { Frame } from './frame/Frame';\nexport { Frame };",
        'frame/Frame.tsx': "import { PlanPage } from '../plan';\nimport { ReviewPage } from '../review/ReviewPage';\nexport { PlanPage, ReviewPage };",
        'plan/index.ts': "export { PlanPage } from './PlanPage';",
        'plan/PlanPage.tsx': "import { Slot } from '../shared/Slot';\nimport { backendApi } from '../api';\nexport const PlanPage = [Slot, backendApi];",
        'review/ReviewPage.tsx': "import { Slot } from '../shared/Slot';\nimport { Card } from '../calibration/Card';\nexport const ReviewPage = [Slot, Card];",
        'calibration/Card.tsx': "import { inShell } from '../api';\nexport const Card = inShell;",
        'shared/Slot.tsx': 'export const Slot = 1;',
        'store/nav.ts': "export const PAGES = ['plan', 'analysis'];",
      },
      want: [],
    },
    {
      name: 'two pages importing each other',
      files: {
        'review/ReviewPage.tsx': "import { Card } from '../calibration/Card';\nexport const ReviewPage = Card;",
        'review/autosave.ts': 'export const autosave = 1;',
        'calibration/Card.tsx': "import { autosave } from '../review/autosave';\nexport const Card = autosave;",
      },
      want: [
        'src/calibration/Card.tsx: calibration -> review (page cycle: calibration -> review -> calibration)',
        'src/review/ReviewPage.tsx: review -> calibration (page cycle: review -> calibration -> review)',
      ],
    },
    {
      name: 'a cycle through three pages, a folder index, a type import and a re-export',
      files: {
        'frame/Pages.tsx': "import { PlanPage } from '../plan';\nexport { PlanPage };",
        'plan/index.ts': "export { PlanPage } from './PlanPage';",
        'plan/PlanPage.tsx': "import type { Row } from '../roast/rows';\nexport const PlanPage = (r: Row) => r;",
        'roast/rows.ts': "export type Row = number;\nexport { Slot } from '../frame/Slot';",
        'frame/Slot.tsx': 'export const Slot = 1;',
      },
      want: [
        'src/frame/Pages.tsx: frame -> plan (page cycle: frame -> plan -> roast -> frame)',
        'src/plan/PlanPage.tsx: plan -> roast (page cycle: plan -> roast -> frame -> plan)',
        'src/roast/rows.ts: roast -> frame (page cycle: roast -> frame -> plan -> roast)',
      ],
    },
    {
      name: 'a cycle closed by a dynamic import',
      files: {
        'plan/PlanPage.tsx': "export const load = () => import('../roast/RoastPage');",
        'roast/RoastPage.tsx': "import { load } from '../plan/PlanPage';\nexport const RoastPage = load;",
      },
      want: [
        'src/plan/PlanPage.tsx: plan -> roast (page cycle: plan -> roast -> plan)',
        'src/roast/RoastPage.tsx: roast -> plan (page cycle: roast -> plan -> roast)',
      ],
    },
    {
      name: 'shared modules in a cycle through a dynamic import, a folder index and a type import',
      files: {
        'api/bridge.ts': [
          "import type { Core } from './shell/core';",
          'export type Bridge = { invoke(): void };',
          "export const load = (c?: Core) => [c, import('../preview/backend')];",
        ].join('\n'),
        'api/shell/core.ts': "import type { Bridge } from '../bridge';\nexport type Core = Bridge;",
        'preview/backend.ts': "import { builtin } from '../live/params';\nexport const mockInvoke = builtin;",
        'live/params.ts': "import { backendApi } from '../api';\nexport const builtin = backendApi;",
      },
      want: [
        'src/api/backendApi.ts: api -> api/bridge (module cycle: api/backendApi -> api/bridge -> preview/backend -> live/params -> api/index -> api/backendApi)',
        'src/api/bridge.ts: api -> api/shell/core (module cycle: api/bridge -> api/shell/core -> api/bridge)',
        'src/api/index.ts: api -> api/bridge (module cycle: api/index -> api/bridge -> preview/backend -> live/params -> api/index)',
        'src/api/shell/core.ts: api -> api/bridge (module cycle: api/shell/core -> api/bridge -> api/shell/core)',
        'src/live/params.ts: live -> api/index (module cycle: live/params -> api/index -> api/bridge -> preview/backend -> live/params)',
        'src/preview/backend.ts: preview -> live/params (module cycle: preview/backend -> live/params -> api/index -> api/bridge -> preview/backend)',
      ],
    },
    {
      name: 'shared modules importing one way, a type module below both',
      files: {
        'api/bridge.ts': "import type { Bridge } from './shell/types';\nexport const load = (b: Bridge) => [b, import('../preview/backend')];",
        'api/shell/types.ts': 'export type Bridge = { invoke(): void };',
        'api/shell/core.ts': "import type { Bridge } from './types';\nexport type Core = Bridge;",
        'preview/backend.ts': "import { BUILTIN } from '../live/paramsBuiltin';\nexport const mockInvoke = BUILTIN;",
        'live/paramsBuiltin.ts': 'export const BUILTIN = 1;',
        'live/params.ts': "import { backendApi } from '../api';\nimport { BUILTIN } from './paramsBuiltin';\nexport const p = [backendApi, BUILTIN];",
      },
      want: [],
    },
    {
      name: 'a shared folder importing a page',
      files: {
        'store/appStore.ts': "import { PlanPage } from '../plan/PlanPage';\nexport const store = PlanPage;",
        'plan/PlanPage.tsx': 'export const PlanPage = 1;',
      },
      want: ['src/store/appStore.ts: store -> plan (shared imports page)'],
    },
    {
      name: 'the transports imported outside api',
      files: {
        'frame/Sider.tsx': "import { inShell } from '../api/bridge';\nexport const Sider = inShell;",
        'store/events.ts': "import { listen } from '../api/shell/event';\nexport const events = listen;",
        'plan/demo.ts': "import { mockInvoke } from '../preview/backend';\nexport const demo = mockInvoke;",
        'api/shell/event.ts': 'export const listen = 1;',
      },
      want: [
        'src/frame/Sider.tsx: frame -> api/bridge (bridge outside api)',
        'src/plan/demo.ts: plan -> mockInvoke (raw call outside api)',
        'src/plan/demo.ts: plan -> preview/backend (bridge outside api)',
        'src/store/events.ts: store -> api/shell/event (bridge outside api)',
      ],
    },
    {
      name: "the preview back end's modules importing each other",
      files: {
        'preview/backend.ts': "import { tick } from './loop';\nexport const mockInvoke = tick;",
        'preview/loop.ts': 'export const tick = 1;',
        'plan/demo.ts': "import { tick } from '../preview/loop';\nexport const demo = tick;",
      },
      want: ['src/plan/demo.ts: plan -> preview/loop (bridge outside api)'],
    },
    {
      name: 'a raw call outside api, by import, namespace or the shell bridge',
      files: {
        'plan/PlanPage.tsx': "import { invokeBackend } from '../api';\nexport const go = (c: string) => invokeBackend(c);",
        'roast/RoastPage.tsx': "import * as api from '../api';\nexport const go = (c: string) => api.invokeBackend(c);",
        'review/ReviewPage.tsx': "export const go = (c: string) => (window as any)['__zuvod'].invoke(c);",
      },
      want: [
        'src/plan/PlanPage.tsx: plan -> invokeBackend (raw call outside api)',
        'src/review/ReviewPage.tsx: review -> __zuvod (raw call outside api)',
        'src/roast/RoastPage.tsx: roast -> invokeBackend (raw call outside api)',
      ],
    },
    {
      name: 'command names outside api',
      files: {
        'plan/PlanPage.tsx': "export const COMMAND = 'list_beans';",
        'store/appStore.ts': "declare function send(c: string): void;\nexport const go = () => send('analysis');\nexport const page = 'analysis';",
        'store/appStore.test.ts': "export const expected = ['list_beans', 'analysis'];",
      },
      want: [
        'src/plan/PlanPage.tsx: plan -> "list_beans" (command outside api)',
        'src/store/appStore.ts: store -> "analysis" (command outside api)',
      ],
    },
    {
      name: 'a command table without names',
      files: { 'api/backendApi.ts': 'export const backendApi = {};' },
      want: ['src/api/backendApi.ts: api -> (none) (no command names found)'],
    },
  ];

  it.each(cases)('$name', ({ files, want }) => {
    expect(lines(tree(files))).toEqual([...want].sort());
  });

  it('prints each violation and answers 1, and answers 0 for a clean tree', () => {
    const check = (src) => {
      const out = [];
      const err = [];
      const status = run(src, (l) => out.push(l), (l) => err.push(l));
      return { status, out, err };
    };
    const bad = check(tree({ 'frame/Sider.tsx': "import { inShell } from '../api/bridge';\nexport const s = inShell;" }));
    expect(bad).toEqual({
      status: 1,
      out: ['src/frame/Sider.tsx: frame -> api/bridge (bridge outside api)'],
      err: ['import rules: 1 violation(s)'],
    });
    const good = check(tree({ 'frame/Sider.tsx': "import { inShell } from '../api';\nexport const s = inShell;" }));
    expect(good).toEqual({ status: 0, out: [], err: [] });
  });
});
