#!/usr/bin/env bash
# Start-up, memory and idle wake-ups of the application beside the anchor (bench/anchor.c): over
# several runs of the binary in $1 (a release build with the test hooks), each in a fresh HOME on
# the running headless desktop, the time from exec to the first log line, to the tray being built
# and to the main page's first command (its script runs once the page has loaded), the window
# reopened from the tray to its page's first command (past the closed window's grace, which the
# benchmark sets to 2 s), the window closed and reopened within the grace to it shown again, the
# PSS of the application plus its WebKit processes with the main window open, 30 s after it closed
# and of a tray-only start, the private memory (USS) of the application 30 s after the close and
# of the tray-only start, and the
# wake-ups and CPU time of the idle tray; then the PSS of a signed-in tray-only process before and
# 10 s after a number of uploads through the fake backend. Prints each figure beside the anchor's
# and the ratio, and the trace of the first window's start: the median time of each step from exec
# to the page's first command (bench/window_trace.py, which also runs on its own).
# DICTORA_BENCH_RUNS sets the number of runs, DICTORA_BENCH_UPLOADS the uploads (0 leaves them out).
set -euo pipefail
build=${1:?usage: shell.sh <build-dir>}
root=$(cd "$(dirname "$0")/.." && pwd)
exec python3 "$(dirname "$0")/shell_bench.py" "$build/app/dictora" "$build/bench/footprint_anchor" \
  "$build/bench/footprint_anchor_gtk" "$root" "${DICTORA_BENCH_RUNS:-5}" \
  "${DICTORA_BENCH_UPLOADS:-200}"
