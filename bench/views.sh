#!/usr/bin/env bash
# The Mind Map layout's frame times and the Meeting view's render of a two-hour meeting (see
# ui/tests/bench/views.bench.ts), from the built pages in dist/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root/ui"
# A fresh clone's node_modules (installed by the build) has no cache folder yet.
mkdir -p "$root/ui/node_modules/.cache"
out=$(mktemp -d "$root/ui/node_modules/.cache/bench-views-XXXXXX")
trap 'rm -rf "$out"' EXIT
node --input-type=module -e "
import * as esbuild from 'esbuild';
await esbuild.build({ entryPoints: ['tests/bench/views.bench.ts'], outfile: '$out/views.bench.mjs',
  bundle: true, packages: 'external', platform: 'node', format: 'esm', target: 'node20',
  logLevel: 'warning' });"
DICTORA_REPO="$root" DICTORA_DIST="$root/dist" node "$out/views.bench.mjs"
