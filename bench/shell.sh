#!/usr/bin/env bash
# Start-up and memory of the application: over several runs of the binary in $1 (a release build
# with the test hooks), each in a fresh HOME on the running headless desktop, the time from exec
# to the first log line, to the tray being built and to the main page's first command (its script
# runs once the page has loaded), and the PSS of the application plus its WebKit processes with
# the main window open and after it is closed. DICTORA_BENCH_RUNS sets the number of runs.
set -euo pipefail
build=${1:?usage: shell.sh <build-dir>}
exec python3 "$(dirname "$0")/shell_bench.py" "$build/app/dictora" "${DICTORA_BENCH_RUNS:-5}"
