/// <reference types="vitest/config" />
import { defineConfig, type Plugin } from 'vite';
import react from '@vitejs/plugin-react';

// The shell embeds whatever lands in dist/ and allows the page's scripts by
// hash. Four scripts have fixed roles, whose hashes lead the policy in a set
// order: main bundle, shell call and event modules, preview back end. The
// pages after the first are loaded on demand from scripts of their own (and
// the pieces those share); each such part is named "part-…", and the embedder
// adds a hash for every part after the four. Any other script would be
// served but match no hash the embedder knows of, so the build fails instead
// of producing a page that breaks only inside the shell. Styles go into one
// sheet.
const SCRIPT_ROLES = ['index', 'core', 'event', 'backend'];
const ROLE_MODULES: Record<string, string> = {
  core: '/src/api/shell/core.ts',
  event: '/src/api/shell/event.ts',
  backend: '/src/preview/backend.ts',
};
export const PART_PREFIX = 'part-';

function roleOf(chunk: { facadeModuleId: string | null }): string | undefined {
  const module = chunk.facadeModuleId?.replaceAll('\\', '/');
  return Object.keys(ROLE_MODULES).find((role) => module?.endsWith(ROLE_MODULES[role]));
}

function chunkFileName(chunk: { name: string; facadeModuleId: string | null }): string {
  return roleOf(chunk) ? 'assets/[name]-[hash].js' : `assets/${PART_PREFIX}[name]-[hash].js`;
}

function exactlyTheExpectedFiles(): Plugin {
  return {
    name: 'zuvod-expected-files',
    apply: 'build',
    generateBundle: {
      // After the style sheet has been emitted.
      order: 'post',
      handler(_options, bundle) {
        const scripts = Object.values(bundle).filter((f) => f.type === 'chunk');
        const roles = scripts.filter((c) => !c.fileName.startsWith(`assets/${PART_PREFIX}`));
        const names = roles.map((c) => c.name).sort();
        if (names.join() !== [...SCRIPT_ROLES].sort().join()) {
          this.error(
            `expected the scripts ${SCRIPT_ROLES.join(', ')} and parts, got ${scripts.map((c) => c.fileName).join(', ')}`,
          );
        }
        // Inside the shell the preview back end is never loaded: no other
        // script may import it. (A page's folder index that re-exports what
        // the back end also uses can make the bundler put that in the back
        // end's chunk and import it from there: load the page module itself.)
        const backend = scripts.find((c) => c.name === 'backend');
        const pulling = scripts.filter((c) => backend && c !== backend && c.imports.includes(backend.fileName));
        if (pulling.length > 0) {
          this.error(`${pulling.map((c) => c.fileName).join(', ')} would load the preview back end; import the page module, not its folder's index`);
        }
        const sheets = Object.keys(bundle).filter((f) => f.endsWith('.css'));
        if (sheets.length !== 1) {
          this.error(`expected exactly one style sheet, got ${sheets.join(', ') || 'none'}`);
        }
      },
    },
  };
}

// Inside the shell the page's first command call imports the call module and
// its first subscription the event module; the main script then imports the
// page's own script (frame/boot), which builds the page. Named in the
// document, all three are fetched while the main bundle loads instead of one
// after the other once it has run; they are still only evaluated on use.
const PRELOADED_ROLES = ['core', 'event'];
const PRELOADED_MODULES = ['/src/frame/boot.tsx'];

function preloaded(chunk: { name: string; facadeModuleId: string | null }): boolean {
  const module = chunk.facadeModuleId?.replaceAll('\\', '/');
  return PRELOADED_ROLES.includes(chunk.name) || PRELOADED_MODULES.some((m) => module?.endsWith(m));
}

function preloadShellModules(): Plugin {
  return {
    name: 'zuvod-preload-shell-modules',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(_html, ctx) {
        const chunks = Object.values(ctx.bundle ?? {}).filter((f) => f.type === 'chunk' && preloaded(f));
        return chunks.map((chunk) => ({
          tag: 'link',
          attrs: { rel: 'modulepreload', crossorigin: true, href: `/${chunk.fileName}` },
          injectTo: 'head',
        }));
      },
    },
  };
}

// The page's command table is generated from the back end's when the back end
// is built (cmake/web.cmake); a fresh tree has none until then.
const COMMAND_TABLE = 'commandTable.gen';
const COMMAND_TABLE_MISSING =
  `src/api/${COMMAND_TABLE}.ts is missing: it is generated from the back end's command table. ` +
  'Build the back end first (make build, or cmake --build build --target zuvod_assets).';

function commandTableGenerated(): Plugin {
  return {
    name: 'zuvod-command-table',
    async resolveId(source, importer, options) {
      if (!source.endsWith(`/${COMMAND_TABLE}`) && !source.endsWith(`/${COMMAND_TABLE}.ts`)) return null;
      const found = await this.resolve(source, importer, { ...options, skipSelf: true });
      if (!found) this.error(COMMAND_TABLE_MISSING);
      return found;
    },
  };
}

export default defineConfig({
  plugins: [react(), commandTableGenerated(), exactlyTheExpectedFiles(), preloadShellModules()],
  build: {
    outDir: 'dist',
    assetsDir: 'assets',
    emptyOutDir: true,
    sourcemap: false,
    chunkSizeWarningLimit: 2048,
    reportCompressedSize: false,
    // The pages' styles join the one sheet: a page's first showing never
    // waits for a sheet of its own.
    cssCodeSplit: false,
    rolldownOptions: {
      output: {
        chunkFileNames: chunkFileName,
        // The one sheet keeps the main bundle's name.
        assetFileNames: (asset) =>
          asset.names.some((n) => n.endsWith('.css')) ? 'assets/index-[hash][extname]' : 'assets/[name]-[hash][extname]',
      },
    },
  },
  server: {
    port: 1420,
    strictPort: true,
    host: '127.0.0.1',
  },
  test: {
    environment: 'node',
    include: ['src/**/*.test.ts', 'scripts/**/*.test.mjs'],
    // A bound on a hung test, not a speed check: a loaded build machine runs
    // the table-heavy tests many times slower than an idle one.
    testTimeout: 60_000,
  },
});
