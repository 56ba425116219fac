# What the desktop session scripts share (sourced by kde_session.sh and gnome_session.sh, with
# DIR as $dir): the session's own runtime, home and config folders under DIR, and the ending of
# everything started, whose process ids go into `pids`.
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
