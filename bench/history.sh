#!/usr/bin/env bash
# Home, Insights and Coach of the binary in $1 (a build with the test hooks) over 500 history
# entries, through WebKitWebDriver on the running headless desktop (see history_bench.py).
set -euo pipefail
build=${1:?usage: history.sh <build-dir>}
root=$(cd "$(dirname "$0")/.." && pwd)
if ! command -v WebKitWebDriver >/dev/null || ! command -v sox >/dev/null; then
  echo "history bench: WebKitWebDriver or sox is missing; skipped"
  exit 0
fi
exec python3 "$(dirname "$0")/history_bench.py" "$build/app/dictora" "$root"
