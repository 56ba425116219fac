#!/usr/bin/env bash
# A headless sway for the Wayland tests and benchmarks: sway.sh <dir> <layout> [xwayland]
# writes <dir>/sway.conf and the runtime folder <dir>/run (0700), then becomes sway (same PID,
# so the caller ends it by its PID). Clients connect with XDG_RUNTIME_DIR=<dir>/run,
# WAYLAND_DISPLAY=wayland-1 and SWAYSOCK=<dir>/run/sway-ipc.*.sock.
#
# sway 1.7 refuses to run as root: it runs as user 1000 of a user namespace mapped onto the
# caller, with no input devices, the headless backend and the pixman renderer. "xwayland" starts
# its X server too (DISPLAY is then in `swaymsg -t get_outputs`'s environment: ask sway).
set -euo pipefail
dir=$1
layout=${2:-us}
xwayland=${3:-disable}
[ "$xwayland" = xwayland ] && xwayland=enable
mkdir -p "$dir/run"
chmod 0700 "$dir/run"
cat > "$dir/sway.conf" <<CONF
input * xkb_layout $layout
output HEADLESS-1 resolution 1280x800
xwayland $xwayland
default_border none
CONF
exec env -i PATH=/usr/bin:/bin HOME="$dir" XDG_RUNTIME_DIR="$dir/run" \
  WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 LANG=C.UTF-8 \
  unshare --user --map-user=1000 --map-group=1000 -- sway -c "$dir/sway.conf"
