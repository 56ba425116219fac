// Runs the page tests with Node's test runner.
//
//   node scripts/run-tests.mjs unit                 pure modules (formatters, chords, storage, ...)
//   node scripts/run-tests.mjs browser [--dist D]   the built pages in headless Chromium
//   node scripts/run-tests.mjs contract             the command client against the test build
//   node scripts/run-tests.mjs ... [-- <node --test options>]
//
// The test sources are type-checked, bundled by esbuild (tests and the modules they import; the
// npm packages stay external) into a scratch folder under node_modules/.cache, and run from there.
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import * as esbuild from 'esbuild';

const ui = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const repo = resolve(ui, '..');
const argv = process.argv.slice(2);
const passIndex = argv.indexOf('--');
const extra = passIndex >= 0 ? argv.slice(passIndex + 1) : [];
const own = passIndex >= 0 ? argv.slice(0, passIndex) : argv;
const suite = own[0];
if (!['unit', 'browser', 'contract'].includes(suite)) {
  console.error('usage: run-tests.mjs unit|browser|contract [--dist DIR] [-- node --test options]');
  process.exit(2);
}
const distIndex = own.indexOf('--dist');
const dist = resolve(distIndex > 0 ? own[distIndex + 1] : join(repo, 'dist'));

const tsc = join(ui, 'node_modules', 'typescript', 'bin', 'tsc');
try {
  execFileSync(process.execPath, [tsc, '-p', join(ui, 'tests', 'tsconfig.json')], {
    stdio: 'inherit',
  });
} catch {
  console.error('the type check of the tests failed');
  process.exit(1);
}

const sources = join(ui, 'tests', suite);
const entries = readdirSync(sources)
  .filter((f) => f.endsWith('.test.ts'))
  .map((f) => join(sources, f));
const cache = join(ui, 'node_modules', '.cache');
mkdirSync(cache, { recursive: true });
const out = mkdtempSync(join(cache, `tests-${suite}-`));
let status = 1;
try {
  await esbuild.build({
    entryPoints: entries,
    outdir: out,
    outExtension: { '.js': '.mjs' },
    bundle: true,
    packages: 'external',
    platform: 'node',
    format: 'esm',
    target: 'node20',
    logLevel: 'warning',
  });
  const files = readdirSync(out)
    .filter((f) => f.endsWith('.test.mjs'))
    .map((f) => join(out, f));
  // Two browsers at a time at most: other builds and suites share the machine.
  const concurrency = suite === 'browser' ? ['--test-concurrency=2'] : [];
  const run = spawnSync(
    process.execPath,
    ['--test', '--test-reporter=spec', ...concurrency, ...extra, ...files],
    {
      stdio: 'inherit',
      cwd: ui,
      env: {
        ...process.env,
        // Local dates are tested in a zone with daylight saving.
        TZ: 'America/New_York',
        DICTORA_REPO: repo,
        DICTORA_DIST: dist,
      },
    },
  );
  status = run.status ?? 1;
} finally {
  rmSync(out, { recursive: true, force: true });
}
process.exit(status);
