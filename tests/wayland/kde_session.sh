#!/usr/bin/env bash
# A headless KDE Plasma Wayland session for the tests: a private session bus, KWin on a virtual
# output and the RemoteDesktop portal (xdg-desktop-portal with its KDE backend), all under DIR.
#   kde_session.sh DIR LAYOUT
# Writes DIR/env (the variables a client needs) once the portal answers, then waits; ends
# everything it started on SIGTERM. The installed kwin_wayland carries file capabilities, which
# exec refuses here, so a plain copy of it runs.
set -euo pipefail
dir=$1 layout=$2
# shellcheck source=session_common.sh
source "$(dirname "$0")/session_common.sh"
printf '[Layout]\nLayoutList=%s\nUse=true\n' "$layout" > "$XDG_CONFIG_HOME/kxkbrc"

export XDG_CURRENT_DESKTOP=KDE XDG_SESSION_TYPE=wayland KDE_FULL_SESSION=true
export WAYLAND_DISPLAY=wayland-kde QT_QPA_PLATFORM=wayland GDK_BACKEND=wayland
unset DISPLAY
dbus-daemon --session --nofork --nopidfile --address="unix:path=$XDG_RUNTIME_DIR/bus" \
  --print-address=3 3>"$dir/bus" &
started dbus-daemon
for _ in $(seq 100); do [ -s "$dir/bus" ] && break; sleep 0.1; done
export DBUS_SESSION_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/bus"

install -m 0755 /usr/bin/kwin_wayland "$dir/kwin_wayland"
WAYLAND_DISPLAY= "$dir/kwin_wayland" --virtual --width 1280 --height 720 --socket wayland-kde --no-lockscreen \
  >"$dir/kwin.log" 2>&1 &
started kwin_wayland
for _ in $(seq 300); do [ -S "$XDG_RUNTIME_DIR/wayland-kde" ] && break; sleep 0.1; done
dbus-send --session --type=signal /Layouts org.kde.keyboard.reloadConfig

/usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde >"$dir/portal-kde.log" 2>&1 &
started xdg-desktop-portal-kde
wait_for_name org.freedesktop.impl.portal.desktop.kde
announce_session wayland-kde
watch_session 2
