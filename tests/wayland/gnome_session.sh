#!/usr/bin/env bash
# A headless GNOME Wayland session for the tests: a private session bus, a second one standing in
# for the system bus, gnome-shell on a virtual monitor (XWayland beside it, as GNOME starts it) and the RemoteDesktop portal
# (xdg-desktop-portal with its GNOME backend), all under DIR. X11 clients get XWayland's display.
#   gnome_session.sh DIR LAYOUT
# Writes DIR/env (the variables a client needs) once the portal answers, then waits; ends
# everything it started on SIGTERM. gnome-shell leaves the logind path when /run/systemd is
# missing, so the script runs itself again in a mount namespace with a tmpfs over it.
set -euo pipefail
dir=$1 layout=$2
if [ -z "${GNOME_SESSION_NS:-}" ]; then
  GNOME_SESSION_NS=1 exec unshare --mount -- "$0" "$@"
fi
if [ -d /run/systemd ]; then mount -t tmpfs tmpfs /run/systemd; fi
# shellcheck source=session_common.sh
source "$(dirname "$0")/session_common.sh"

export XDG_CURRENT_DESKTOP=GNOME XDG_SESSION_TYPE=wayland XDG_SESSION_DESKTOP=gnome
export WAYLAND_DISPLAY=wayland-gnome QT_QPA_PLATFORM=wayland GDK_BACKEND=wayland
unset DISPLAY
# bus NAME: a bus listening on $XDG_RUNTIME_DIR/NAME, its messages in DIR/NAME.log.
bus() {
  dbus-daemon --session --nofork --nopidfile --address="unix:path=$XDG_RUNTIME_DIR/$1" \
    >"$dir/$1.log" 2>&1 &
  started "dbus-daemon ($1)"
  for _ in $(seq 100); do [ -S "$XDG_RUNTIME_DIR/$1" ] && return; sleep 0.1; done
  echo "the $1 dbus-daemon made no socket: $(cat "$dir/$1.log")" >&2
  exit 1
}
# gnome-shell starts its screen recorder (GJS, whose GStreamer scans every plug-in into a fresh
# cache) and its calendar server (with Evolution's data services behind it) at once: seconds of
# work no case needs, on a machine the other cases load. The session bus looks in the runtime
# folder's services first, where they exit at once.
mkdir -p "$XDG_RUNTIME_DIR/dbus-1/services"
for name in org.gnome.Shell.Screencast org.gnome.Shell.CalendarServer; do
  printf '[D-BUS Service]\nName=%s\nExec=/bin/false\n' "$name" \
    > "$XDG_RUNTIME_DIR/dbus-1/services/$name.service"
done
# xdg-desktop-portal, started by the bus at its first call (ibus's GTK helper makes one while
# gnome-shell starts), starts the GNOME backend by the bus too: a second one started by this
# script could not have the name and would end at once. So the bus alone starts it, its output
# in DIR.
printf '[D-BUS Service]\nName=%s\nExec=/bin/sh -c %s %s\n' \
  org.freedesktop.impl.portal.desktop.gnome \
  "'exec /usr/libexec/xdg-desktop-portal-gnome >>\"\$0\" 2>&1'" "$dir/portal-gnome.log" \
  > "$XDG_RUNTIME_DIR/dbus-1/services/org.freedesktop.impl.portal.desktop.gnome.service"

bus bus
bus system_bus
export DBUS_SESSION_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/bus"
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/system_bus"

gsettings set org.gnome.desktop.input-sources sources "[('xkb', '$layout')]"
gsettings set org.gnome.desktop.interface enable-animations false

# A crash of gnome-shell, XWayland or ibus leaves a core, read when the session ends. Asked to
# end, gnome-shell 43 crashes in its own teardown (clutter, under meta_context_destroy): it is
# killed, with nothing to keep.
ulimit -c unlimited
cd "$dir"
gnome-shell --headless --wayland --virtual-monitor 1280x720 --wayland-display=wayland-gnome \
  >"$dir/shell.log" 2>&1 &
started gnome-shell KILL
wait_for_name org.gnome.Shell 600
for _ in $(seq 300); do [ -S "$XDG_RUNTIME_DIR/wayland-gnome" ] && break; sleep 0.1; done
step "the Wayland socket"
# gnome-shell starts in the overview, which would take the keys.
for _ in $(seq 300); do
  gdbus call --session --dest org.gnome.Shell --object-path /org/gnome/Shell \
    --method org.freedesktop.DBus.Properties.Set org.gnome.Shell OverviewActive '<false>' \
    >/dev/null 2>&1 && break
  sleep 0.1
done
step "the overview left"

# XWayland's display as mutter names it, and the cookie mutter made for it.
for _ in $(seq 300); do
  display=$(sed -n 's/.*Using public X11 display \(:[0-9]*\),.*/\1/p' "$dir/shell.log")
  [ -n "$display" ] && break
  sleep 0.1
done
export DISPLAY=$display XAUTHORITY=$(echo "$XDG_RUNTIME_DIR"/.mutter-Xwaylandauth.*)
step "XWayland's display $display"

dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
  org.freedesktop.DBus.StartServiceByName string:org.freedesktop.impl.portal.desktop.gnome \
  uint32:0 >/dev/null 2>&1 || true
wait_for_name org.freedesktop.impl.portal.desktop.gnome 600
announce_session wayland-gnome
watch_session 3
