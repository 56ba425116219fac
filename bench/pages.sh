#!/usr/bin/env bash
# The embedded pages: the size of dist/ raw and Brotli-compressed (as embedded), then the page
# bridge of the binary in $1 (a build with the test hooks) through WebKitWebDriver on the running
# headless desktop: the round trip of 1,000 cmd_app_version calls and recording-tick delivery.
set -euo pipefail
build=${1:?usage: pages.sh <build-dir>}
root=$(cd "$(dirname "$0")/.." && pwd)
node - "$root/dist" <<'JS'
const { readdirSync, readFileSync, statSync } = require('node:fs');
const { join } = require('node:path');
const zlib = require('node:zlib');
const dir = process.argv[2];
let raw = 0, packed = 0, files = 0;
const walk = (d) => {
  for (const name of readdirSync(d)) {
    const p = join(d, name);
    if (statSync(p).isDirectory()) { walk(p); continue; }
    const bytes = readFileSync(p);
    raw += bytes.length;
    packed += zlib.brotliCompressSync(bytes, {
      params: { [zlib.constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
    files++;
  }
};
walk(dir);
console.log(`dist/: ${files} files, ${raw} bytes raw, ${packed} bytes Brotli-compressed`);
JS
if ! command -v WebKitWebDriver >/dev/null; then
  echo "pages bench: WebKitWebDriver is missing; bridge figures skipped"
  exit 0
fi
exec python3 "$(dirname "$0")/pages_bench.py" "$build/app/dictora"
