# What the desktop session scripts share (sourced by kde_session.sh and gnome_session.sh, with
# DIR as $dir): the session's own runtime, home and config folders under DIR, the ending of
# everything started, whose process ids go into `pids`, and the waits for the session's services.
export XDG_RUNTIME_DIR=$dir/run HOME=$dir/home XDG_CONFIG_HOME=$dir/home/.config
mkdir -p "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME"
chmod 0700 "$XDG_RUNTIME_DIR"
pids=()
# Ends what it started, newest first; what is still there after 5 s is killed, so that a
# compositor stuck in its start-up cannot hold the test past its limit.
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  for _ in $(seq 50); do
    kill -0 "${pids[@]}" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "${pids[@]}" 2>/dev/null || true
  wait 2>/dev/null || true
}
trap cleanup EXIT
trap 'exit 0' TERM INT

# wait_for_name NAME [TRIES]: until NAME has an owner on the session bus, polled every 0.1 s (300
# times by default); the script fails when it never does.
wait_for_name() {
  for _ in $(seq "${2:-300}"); do
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner "string:$1" 2>/dev/null | grep -q 'boolean true' && return
    sleep 0.1
  done
  echo "no $1 on the bus" >&2
  exit 1
}

# announce_session WAYLAND_DISPLAY: once the RemoteDesktop portal answers (xdg-desktop-portal is
# started by the bus on the first call, with the desktop's backend there), writes DIR/env, the
# variables a client needs.
announce_session() {
  for _ in $(seq 300); do
    if dbus-send --session --print-reply --dest=org.freedesktop.portal.Desktop \
        /org/freedesktop/portal/desktop org.freedesktop.DBus.Properties.Get \
        string:org.freedesktop.portal.RemoteDesktop string:version >/dev/null 2>&1; then
      break
    fi
    sleep 0.1
  done
  printf 'XDG_RUNTIME_DIR=%s\nDBUS_SESSION_BUS_ADDRESS=%s\nWAYLAND_DISPLAY=%s\n' \
    "$XDG_RUNTIME_DIR" "$DBUS_SESSION_BUS_ADDRESS" "$1" > "$dir/env.tmp"
  # The X11 clients' display, where the session gives one (XWayland's).
  if [ -n "${DISPLAY:-}" ]; then
    printf 'DISPLAY=%s\nXAUTHORITY=%s\n' "$DISPLAY" "$XAUTHORITY" >> "$dir/env.tmp"
  fi
  mv "$dir/env.tmp" "$dir/env"
}
