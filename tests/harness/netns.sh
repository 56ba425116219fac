#!/usr/bin/env bash
# Runs a test command in a network namespace of its own (loopback up), so that the fixed
# loopback ports it binds (43917 and the fakes') meet no other test, inside the headless desktop
# (the one already up, or a private one started in here; always a private one with
# --private-desktop, for tests whose windows must reach only their own application).
#   netns.sh [--private-desktop] <command> [args...]
set -euo pipefail
if [ "${DICTORA_IN_NETNS:-}" != 1 ]; then
  isolate=(-n)
  [ "$(id -u)" = 0 ] || isolate=(-r -n)
  exec unshare "${isolate[@]}" env DICTORA_IN_NETNS=1 bash "$0" "$@"
fi
ip link set lo up
if [ "${1:-}" = --private-desktop ]; then
  shift
  unset DICTORA_DESKTOP
fi
if [ "${DICTORA_DESKTOP:-}" != 1 ]; then
  # shellcheck source=desktop.sh
  source "$(dirname "$0")/desktop.sh"
  desktop_start
fi
status=0
"$@" || status=$?
exit "$status"
