#!/usr/bin/env bash
# The contract run on a headless desktop of its own: it types, copies and records a meeting, which
# must not reach the windows of suites running beside it. Everything started ends with this shell.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
unset DICTORA_DESKTOP
# shellcheck source=../harness/desktop.sh
source "$root/tests/harness/desktop.sh"
desktop_start
cd "$root/ui"
node scripts/run-tests.mjs contract "$@"
