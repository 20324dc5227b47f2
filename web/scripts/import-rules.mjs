#!/usr/bin/env node
// The front end's import rules, checked on the sources under web/src.
//
// The folders under src/ are of two kinds:
//   shared  pieces any page may use: api, store, i18n, format, charts, live,
//           figures, ai, notes, beans, stock, advisor, preview, shared,
//           testing (listed in SHARED_FOLDERS below);
//   pages   every other folder: one per page (plan, roast, review, …), the
//           calibration card of the review page, and the frame that holds
//           the pages. A new folder is a page folder until it is listed as
//           shared.
// The files directly in src/ (main.tsx, App.tsx) start the page and may
// import anything.
//
// The rules:
//   page cycle          page folders never import each other in a cycle; a
//                       piece that two pages use belongs in a shared folder.
//   shared imports page a shared folder never imports a page folder (which
//                       would also let a cycle run through it).
//   module cycle        no module of a shared folder imports itself again
//                       through others: the shared folders' modules import
//                       one way (a type shared by two modules lives in a
//                       module of its own that both import). Cycles of
//                       page folders are the page cycle rule's.
//   bridge outside api  only api/ imports the transports that carry a call
//                       to the back end: api/bridge, api/shell/* and the
//                       preview back end in preview/, which only the entry
//                       (main.tsx) may import too: it hands the preview to
//                       api/ (providePreview), so api/ never imports it.
//                       Everyone else uses the api/ index (backendApi,
//                       listenBackend, inShell, …). The preview back end's
//                       modules import each other.
//   raw call outside api
//                       only api/ calls a command by name: outside api/ (and
//                       the preview back end, which answers commands) no code
//                       mentions invokeBackend, mockInvoke or the shell's
//                       bridge object __zuvod.
//   command outside api only api/ names a command: outside api/ and preview/
//                       no string is a command name. The command names are
//                       the literal names api/backendApi.ts passes to its
//                       calls. A one-word name (analysis, calibrate) is also
//                       an ordinary word, the analysis page's key say, so it
//                       counts only where it is passed first to a call. Tests
//                       may name the commands they expect to see called.
//
// Imports count whatever their form: import, import type, export … from and
// import(). Test files count too. Each violation is printed as
//   FILE: IMPORTER -> IMPORTED (RULE)
// and the exit status is 1 when there is any.
//
// Usage: node scripts/import-rules.mjs [SRC_DIR]   (default: web/src)

import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import ts from 'typescript';

export const SHARED_FOLDERS = new Set([
  'advisor',
  'ai',
  'api',
  'beans',
  'charts',
  'figures',
  'format',
  'i18n',
  'live',
  'notes',
  'preview',
  'shared',
  'stock',
  'store',
  'testing',
]);

const API = 'api';
const PREVIEW = 'preview';
// Modules that carry a call to the back end, as paths below src/ without
// their extension; a trailing "/" stands for a whole folder.
const TRANSPORTS = ['api/bridge', 'api/shell/', 'preview/'];
const RAW_CALL_NAMES = new Set(['invokeBackend', 'mockInvoke', '__zuvod']);
const COMMAND_SOURCE = 'api/backendApi.ts';
const SOURCE_FILE = /\.(ts|tsx|mts|cts)$/;
const TEST_FILE = /\.test\.tsx?$/;
const RESOLVE_SUFFIXES = ['', '.ts', '.tsx', '/index.ts', '/index.tsx'];

const toPosix = (p) => p.split(path.sep).join('/');

function listSources(dir) {
  const out = [];
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    if (entry.name === 'node_modules') continue;
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) out.push(...listSources(full));
    else if (SOURCE_FILE.test(entry.name) && !entry.name.endsWith('.d.ts')) out.push(full);
  }
  return out.sort();
}

function parse(file) {
  const kind = file.endsWith('x') ? ts.ScriptKind.TSX : ts.ScriptKind.TS;
  return ts.createSourceFile(file, fs.readFileSync(file, 'utf8'), ts.ScriptTarget.Latest, true, kind);
}

function isStringLike(node) {
  return ts.isStringLiteral(node) || ts.isNoSubstitutionTemplateLiteral(node);
}

function isFirstArgument(node) {
  return ts.isCallExpression(node.parent) && node.parent.arguments[0] === node;
}

function visit(node, fn) {
  fn(node);
  ts.forEachChild(node, (child) => visit(child, fn));
}

// The module specifiers a file imports, in every form.
function importSpecifiers(source) {
  const specs = [];
  visit(source, (node) => {
    if ((ts.isImportDeclaration(node) || ts.isExportDeclaration(node)) && node.moduleSpecifier) {
      if (isStringLike(node.moduleSpecifier)) specs.push(node.moduleSpecifier.text);
    } else if (
      ts.isCallExpression(node) &&
      node.expression.kind === ts.SyntaxKind.ImportKeyword &&
      node.arguments.length > 0 &&
      isStringLike(node.arguments[0])
    ) {
      specs.push(node.arguments[0].text);
    }
  });
  return specs;
}

// The path below src/ (posix, without a source extension) of the file a
// relative specifier names (a folder's index file for a folder), or null
// for a package.
function resolveSpecifier(srcDir, file, spec) {
  if (!spec.startsWith('.')) return null;
  const base = path.resolve(path.dirname(file), spec);
  const found = RESOLVE_SUFFIXES.map((s) => base + s).find((p) => fs.existsSync(p) && fs.statSync(p).isFile());
  return toPosix(path.relative(srcDir, found ?? base)).replace(SOURCE_FILE, '');
}

// The folder below src/ a path belongs to; '' for the files directly in src/
// and for anything outside it.
function folderOf(rel) {
  if (rel.startsWith('..')) return '';
  const slash = rel.indexOf('/');
  return slash < 0 ? '' : rel.slice(0, slash);
}

const isPage = (folder) => folder !== '' && !SHARED_FOLDERS.has(folder);

// The command names: the string literals api/backendApi.ts passes first to a
// call.
export function commandNames(srcDir) {
  const file = path.join(srcDir, COMMAND_SOURCE);
  const names = new Set();
  if (!fs.existsSync(file)) return names;
  visit(parse(file), (node) => {
    if (ts.isCallExpression(node) && node.arguments.length > 0 && isStringLike(node.arguments[0])) {
      const text = node.arguments[0].text;
      if (/^[a-z][a-z0-9]*(_[a-z0-9]+)*$/.test(text)) names.add(text);
    }
  });
  return names;
}

// Every module of the tree with what it imports and the strings and names it
// mentions.
function readModules(srcDir) {
  return listSources(srcDir).map((file) => {
    const source = parse(file);
    const rel = toPosix(path.relative(srcDir, file));
    const imports = importSpecifiers(source)
      .map((spec) => resolveSpecifier(srcDir, file, spec))
      .filter((target) => target !== null);
    const strings = [];
    const names = [];
    visit(source, (node) => {
      if (isStringLike(node)) strings.push({ text: node.text, called: isFirstArgument(node) });
      else if (ts.isIdentifier(node)) names.push(node.text);
    });
    const test = TEST_FILE.test(rel);
    return { file: 'src/' + rel, folder: folderOf(rel), test, imports, strings, names };
  });
}

// Shortest path of folders from `from` to `to` along the page edges.
function shortestPath(edges, from, to) {
  const previous = new Map([[from, null]]);
  const queue = [from];
  while (queue.length > 0) {
    const at = queue.shift();
    if (at === to) break;
    for (const next of edges.get(at) ?? []) {
      if (!previous.has(next)) {
        previous.set(next, at);
        queue.push(next);
      }
    }
  }
  if (!previous.has(to)) return null;
  const way = [];
  for (let at = to; at !== null; at = previous.get(at)) way.unshift(at);
  return way;
}

function pageCycles(modules) {
  const edges = new Map();
  for (const m of modules) {
    if (!isPage(m.folder)) continue;
    for (const target of m.imports) {
      const to = folderOf(target);
      if (isPage(to) && to !== m.folder) {
        if (!edges.has(m.folder)) edges.set(m.folder, new Set());
        edges.get(m.folder).add(to);
      }
    }
  }
  const out = [];
  for (const m of modules) {
    const seen = new Set();
    for (const target of m.imports) {
      const to = folderOf(target);
      if (!isPage(m.folder) || !isPage(to) || to === m.folder || seen.has(to)) continue;
      seen.add(to);
      const back = shortestPath(edges, to, m.folder);
      if (back) {
        const cycle = [m.folder, ...back].join(' -> ');
        out.push({ file: m.file, importer: m.folder, imported: to, rule: `page cycle: ${cycle}` });
      }
    }
  }
  return out;
}

function layerViolations(modules) {
  const out = [];
  for (const m of modules) {
    if (!SHARED_FOLDERS.has(m.folder)) continue;
    const pages = new Set(m.imports.map(folderOf).filter(isPage));
    for (const to of pages) {
      out.push({ file: m.file, importer: m.folder, imported: to, rule: 'shared imports page' });
    }
  }
  return out;
}

const moduleId = (file) => file.slice('src/'.length).replace(SOURCE_FILE, '');

// Shortest way back from `start` to itself along the module edges.
function cycleThrough(edges, start) {
  const previous = new Map();
  const queue = [start];
  while (queue.length > 0) {
    const at = queue.shift();
    for (const next of edges.get(at) ?? []) {
      if (next === start) {
        const way = [start];
        for (let back = at; back !== start; back = previous.get(back)) way.splice(1, 0, back);
        return [...way, start];
      }
      if (!previous.has(next)) {
        previous.set(next, at);
        queue.push(next);
      }
    }
  }
  return null;
}

// Each shared module on a cycle, with the shortest cycle through it.
function moduleCycles(modules) {
  const edges = new Map(modules.map((m) => [moduleId(m.file), new Set(m.imports)]));
  const out = [];
  for (const m of modules) {
    if (!SHARED_FOLDERS.has(m.folder)) continue;
    const cycle = cycleThrough(edges, moduleId(m.file));
    if (cycle) out.push({ file: m.file, importer: m.folder, imported: cycle[1], rule: `module cycle: ${cycle.join(' -> ')}` });
  }
  return out;
}

const isTransport = (target) =>
  TRANSPORTS.some((t) => (t.endsWith('/') ? target.startsWith(t) : target === t));

function commandViolations(modules, commands) {
  const out = [];
  for (const m of modules) {
    if (m.folder === API) continue;
    // The preview back end is a transport of several modules that import each other.
    const own = (target) =>
      (m.folder === PREVIEW || m.file === 'src/main.tsx') && target.startsWith(`${PREVIEW}/`);
    for (const target of new Set(m.imports.filter((t) => isTransport(t) && !own(t)))) {
      out.push({ file: m.file, importer: m.folder, imported: target, rule: 'bridge outside api' });
    }
    if (m.folder === PREVIEW) continue;
    const texts = m.strings.map((s) => s.text);
    const raw = new Set([...m.names, ...texts].filter((n) => RAW_CALL_NAMES.has(n)));
    for (const name of raw) {
      out.push({ file: m.file, importer: m.folder, imported: name, rule: 'raw call outside api' });
    }
    if (m.test) continue;
    const named = m.strings.filter((s) => commands.has(s.text) && (s.text.includes('_') || s.called));
    for (const name of new Set(named.map((s) => s.text))) {
      out.push({ file: m.file, importer: m.folder, imported: `"${name}"`, rule: 'command outside api' });
    }
  }
  return out;
}

// Every violation of the rules in the tree below srcDir.
export function checkImports(srcDir) {
  const modules = readModules(srcDir);
  const commands = commandNames(srcDir);
  const out = [
    ...pageCycles(modules),
    ...moduleCycles(modules),
    ...layerViolations(modules),
    ...commandViolations(modules, commands),
  ];
  if (commands.size === 0) {
    // Without the names the command rule would pass whatever the pages do.
    out.push({ file: `src/${COMMAND_SOURCE}`, importer: API, imported: '(none)', rule: 'no command names found' });
  }
  return out;
}

export function formatViolation(v) {
  return `${v.file}: ${v.importer || '(src)'} -> ${v.imported} (${v.rule})`;
}

// Checks the tree, writes each violation as a line to `out` and a count to
// `err`; answers the exit status.
export function run(srcDir, out = console.log, err = console.error) {
  const violations = checkImports(srcDir);
  for (const v of violations) out(formatViolation(v));
  if (violations.length === 0) return 0;
  err(`import rules: ${violations.length} violation(s)`);
  return 1;
}

const self = fileURLToPath(import.meta.url);
if (process.argv[1] && path.resolve(process.argv[1]) === self) {
  process.exitCode = run(path.resolve(process.argv[2] ?? path.join(path.dirname(self), '..', 'src')));
}
