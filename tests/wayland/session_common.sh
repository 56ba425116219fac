# What the desktop session scripts share (sourced by kde_session.sh and gnome_session.sh, with
# DIR as $dir): the session's own runtime, home and config folders under DIR, the ending of
# everything started, whose process ids go into `pids` (and their names into `names`), the waits
# for the session's services, and the record in DIR/ended of a process that ended by itself.
export XDG_RUNTIME_DIR=$dir/run HOME=$dir/home XDG_CONFIG_HOME=$dir/home/.config
mkdir -p "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME"
chmod 0700 "$XDG_RUNTIME_DIR"
pids=() names=()
# started NAME: records the process just started in the background.
started() {
  pids+=($!)
  names+=("$1")
}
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
  mv "$dir/env.tmp" "$dir/env"
}

# watch_session N: waits until one of the first N processes started ends by itself, then writes
# to DIR/ended (and stderr) which one and how, and fails. A SIGTERM to the script ends it here
# with nothing written: then the session was asked to end.
watch_session() {
  local pid status=0 i name=unknown how
  wait -n -p pid "${pids[@]:0:$1}" || status=$?
  for i in "${!pids[@]}"; do [ "${pids[i]}" = "${pid:-}" ] && name=${names[i]}; done
  if [ "$status" -gt 128 ]; then
    how="was killed by SIG$(kill -l $((status - 128)))"
  else
    how="exited with status $status"
  fi
  echo "$name (pid ${pid:-?}) $how; the session ended" | tee "$dir/ended" >&2
  exit 1
}
