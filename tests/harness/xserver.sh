#!/usr/bin/env bash
# One bare X server for a test (no window manager, D-Bus or sound), started under the same lock
# as the desktop's: prints its display (":N") on one line once a client can connect, then stays
# until it is sent TERM, which ends the server too.
#   xserver.sh <Xvfb arguments...>
set -uo pipefail
# shellcheck source=desktop.sh
source "$(dirname "$0")/desktop.sh"
dir=$(mktemp -d /tmp/dictora-xserver.XXXXXX)
trap 'kill "${_desktop_x_pid:-}" 2>/dev/null; wait; rm -rf "$dir"; exit 0' TERM INT
desktop_start_x "$dir" "$@" || { rm -rf "$dir"; exit 1; }
echo "$_desktop_x_display"
wait "$_desktop_x_pid"
rm -rf "$dir"
