#!/usr/bin/env bash
# Runs a test command inside the headless desktop: the one already up, or a private one started
# in here; always a private one with --private-desktop, for tests whose windows must reach only
# their own application.
#   in_desktop.sh [--private-desktop] <command> [args...]
set -euo pipefail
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
