// The page build: type-check (any error fails), bundle with esbuild, tag every script and style
// sheet with a content hash, and write the pages with those names into the output folder.
//
//   node scripts/build.mjs [--out DIR]      (default: ../dist)
//
// The shared `api` module is built first and kept as its own file, so both pages load the same
// module; each page's script imports it by its tagged name.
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
const apiSource = join(ui, 'src', 'api.ts');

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

// Every import of the api module from a page script becomes an import of its tagged file.
function apiAsExternal(apiFile) {
  return {
    name: 'api-external',
    setup(build) {
      build.onResolve({ filter: /(^|\/)api(\.js|\.ts)?$/ }, (args) => {
        const target = resolve(args.resolveDir, args.path.replace(/\.js$/, '.ts'));
        const candidates = [target, `${target}.ts`];
        if (!candidates.includes(apiSource)) return undefined;
        return { path: `./${apiFile}`, external: true };
      });
    },
  };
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

  const apiFile = emit('api.js', await bundleOne(apiSource, { format: 'esm' }));
  for (const page of ['history', 'indicator']) {
    const script = await bundleOne(join(ui, 'src', `${page}.ts`), {
      format: 'esm',
      plugins: [apiAsExternal(apiFile)],
    });
    emit(`${page}.js`, script);
    emit(`${page}.css`, await bundleOne(join(ui, 'styles', `${page}.css`)));
  }

  for (const file of readdirSync(join(ui, 'pages'))) {
    if (!file.endsWith('.html')) continue;
    let html = readFileSync(join(ui, 'pages', file), 'utf8');
    // Each page preloads the shared module that its script imports.
    html = html.replace(
      /(\s*)<script type="module" src="\/assets\/([a-z]+)\.js"><\/script>/,
      (_, space, page) =>
        `${space}<link rel="modulepreload" href="/assets/api.js">` +
        `${space}<script type="module" src="/assets/${page}.js"></script>`,
    );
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
