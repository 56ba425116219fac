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
bus() {
  dbus-daemon --session --nofork --nopidfile --address="unix:path=$XDG_RUNTIME_DIR/$1" &
  pids+=($!)
  for _ in $(seq 100); do [ -S "$XDG_RUNTIME_DIR/$1" ] && return; sleep 0.1; done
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

bus bus
bus system_bus
export DBUS_SESSION_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/bus"
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/system_bus"

gsettings set org.gnome.desktop.input-sources sources "[('xkb', '$layout')]"
gsettings set org.gnome.desktop.interface enable-animations false

gnome-shell --headless --wayland --virtual-monitor 1280x720 --wayland-display=wayland-gnome \
  >"$dir/shell.log" 2>&1 &
pids+=($!)
wait_for_name org.gnome.Shell 600
for _ in $(seq 300); do [ -S "$XDG_RUNTIME_DIR/wayland-gnome" ] && break; sleep 0.1; done
# gnome-shell starts in the overview, which would take the keys.
for _ in $(seq 300); do
  gdbus call --session --dest org.gnome.Shell --object-path /org/gnome/Shell \
    --method org.freedesktop.DBus.Properties.Set org.gnome.Shell OverviewActive '<false>' \
    >/dev/null 2>&1 && break
  sleep 0.1
done

# XWayland's display as mutter names it, and the cookie mutter made for it.
for _ in $(seq 300); do
  display=$(sed -n 's/.*Using public X11 display \(:[0-9]*\),.*/\1/p' "$dir/shell.log")
  [ -n "$display" ] && break
  sleep 0.1
done
export DISPLAY=$display XAUTHORITY=$(echo "$XDG_RUNTIME_DIR"/.mutter-Xwaylandauth.*)

/usr/libexec/xdg-desktop-portal-gnome >"$dir/portal-gnome.log" 2>&1 &
pids+=($!)
wait_for_name org.freedesktop.impl.portal.desktop.gnome 600
announce_session wayland-gnome
wait -n "${pids[@]:0:4}" || true
