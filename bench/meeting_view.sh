#!/usr/bin/env bash
# The Meeting view of the binary in $1 (a build with the test hooks) over 200 stored one-hour
# meetings and one of 3,000 segments, through WebKitWebDriver on the running headless desktop
# (see meeting_view_bench.py).
set -euo pipefail
build=${1:?usage: meeting_view.sh <build-dir>}
root=$(cd "$(dirname "$0")/.." && pwd)
if ! command -v WebKitWebDriver >/dev/null; then
  echo "meeting view bench: WebKitWebDriver is missing; skipped"
  exit 0
fi
exec python3 "$(dirname "$0")/meeting_view_bench.py" "$build/app/dictora" "$root"
