// The page build: type-check (any error fails), bundle with esbuild, tag every script and style
// sheet with a content hash, and write the pages with those names into the output folder.
//
//   node scripts/build.mjs [--out DIR]      (default: ../dist)
//
// Each page's script is one classic, deferred file with everything it imports, the command client
// included: a page fetches one script and runs it as soon as it is parsed, before its load ends,
// with no second fetch of an imported module (which the no-store pages never take from a cache)
// and none of a module graph's extra steps.
import { createHash } from 'node:crypto';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import * as esbuild from 'esbuild';

const ui = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const outArg = process.argv.indexOf('--out');
const dist = resolve(outArg > 0 ? process.argv[outArg + 1] : join(ui, '..', 'dist'));
const assets = join(dist, 'assets');

const common = {
  bundle: true,
  write: false,
  minify: true,
  legalComments: 'none',
  charset: 'utf8',
  target: ['es2022', 'chrome110', 'safari16'],
  logLevel: 'warning',
};

// The eight-character content tag of a file name.
function tag(bytes) {
  return createHash('sha256').update(bytes).digest('base64url').slice(0, 8);
}

function typecheck() {
  const tsc = join(ui, 'node_modules', 'typescript', 'bin', 'tsc');
  try {
    execFileSync(process.execPath, [tsc, '-p', join(ui, 'tsconfig.json')], { stdio: 'inherit' });
  } catch {
    throw new Error('the type check failed');
  }
}

// The package's copyright file (assets/linux/copyright) says the pages hold only our own code, so
// a bundle that pulls in an npm package's code stops the build: that file names its licence
// before this check lets it through.
function ownCodeOnly(entry, metafile) {
  const foreign = Object.keys(metafile.inputs).filter((input) => input.includes('node_modules/'));
  if (foreign.length > 0) {
    throw new Error(
      `${entry} bundles ${foreign.join(', ')}: name its licence in assets/linux/copyright first`,
    );
  }
}

async function bundleOne(entry, options = {}) {
  const result = await esbuild.build({
    ...common,
    entryPoints: [entry],
    outdir: assets,
    metafile: true,
    ...options,
  });
  if (result.outputFiles.length !== 1) throw new Error(`unexpected output for ${entry}`);
  ownCodeOnly(entry, result.metafile);
  return result.outputFiles[0].contents;
}

async function build() {
  typecheck();
  rmSync(dist, { recursive: true, force: true });
  mkdirSync(assets, { recursive: true });

  const names = new Map(); // "history.js" -> "history-AbCdEfGh.js"
  const emit = (logical, bytes) => {
    const dot = logical.lastIndexOf('.');
    const file = `${logical.slice(0, dot)}-${tag(bytes)}${logical.slice(dot)}`;
    writeFileSync(join(assets, file), bytes);
    names.set(logical, file);
    return file;
  };

  for (const page of ['history', 'indicator']) {
    emit(`${page}.js`, await bundleOne(join(ui, 'src', `${page}.ts`), { format: 'iife' }));
    emit(`${page}.css`, await bundleOne(join(ui, 'styles', `${page}.css`)));
  }

  for (const file of readdirSync(join(ui, 'pages'))) {
    if (!file.endsWith('.html')) continue;
    let html = readFileSync(join(ui, 'pages', file), 'utf8');
    html = html.replace(/\/assets\/([a-z]+\.(?:js|css))/g, (whole, logical) => {
      const hashed = names.get(logical);
      if (!hashed) throw new Error(`${file} names an asset that the build does not make: ${whole}`);
      return `/assets/${hashed}`;
    });
    writeFileSync(join(dist, file), html);
  }
}

build().catch((e) => {
  console.error(`the page build failed: ${e instanceof Error ? e.message : e}`);
  process.exit(1);
});
