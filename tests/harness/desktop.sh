#!/usr/bin/env bash
# A private headless desktop for tests: X server, window manager, D-Bus session bus and a
# PulseAudio server with a virtual speaker and a virtual microphone. Source this file and call
# desktop_start; everything started is ended by PID when the shell exits.
#
# Exported: DISPLAY, DBUS_SESSION_BUS_ADDRESS, XDG_RUNTIME_DIR, PULSE_SERVER, PULSE_COOKIE,
# DICTORA_DESKTOP_DIR (the scratch folder) and DICTORA_DESKTOP=1.

_desktop_pids=()

desktop_stop() {
  local pid
  for pid in "${_desktop_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${_desktop_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  _desktop_pids=()
  [ -n "${DICTORA_DESKTOP_DIR:-}" ] && rm -rf "$DICTORA_DESKTOP_DIR"
}

_desktop_wait() {  # _desktop_wait <what> <command...>: poll up to 10 s
  local what=$1; shift
  local i
  for i in $(seq 1 200); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.05
  done
  echo "desktop: $what did not come up" >&2
  return 1
}

# Every X server the tests start is started one at a time, under one lock shared by every test
# process on the machine, and counts as up once a client can connect. The display number is
# chosen here rather than by Xvfb -displayfd: that probes only the abstract socket, which is per
# network namespace, so a server started in another namespace would take the number of a running
# one, unlink its socket file and so cut off every client outside the first server's namespace.
# Numbers start at 200: an Xvfb -displayfd or xvfb-run started outside these tests (another
# checkout, a developer's shell) probes upward from 0 or 99 and cannot see our servers in its own
# namespace, so the low numbers are theirs to clobber.
DICTORA_X_LOCK=${DICTORA_X_LOCK:-/tmp/dictora-xserver.lock}
_desktop_x_first=200

# desktop_start_x <dir> <Xvfb arguments...>: starts Xvfb, its output in <dir>/xvfb.log; sets
# _desktop_x_pid and _desktop_x_display (":N"). A start that fails is logged and tried once more.
desktop_start_x() {
  local dir=$1; shift
  local attempt
  _desktop_x_from=$_desktop_x_first
  for attempt in 1 2; do
    if _desktop_x_once "$dir" "$@"; then return 0; fi
    if [ "$attempt" = 1 ]; then
      echo "desktop: the X server did not start ($_desktop_x_why); trying once more" >&2
      tail -n 20 "$dir/xvfb.log" 2>/dev/null | sed 's/^/desktop: xvfb: /' >&2 || true
    fi
  done
  echo "desktop: the X server did not start ($_desktop_x_why)" >&2
  return 1
}

_desktop_x_once() {
  local dir=$1; shift
  local lock status=0 number
  exec {lock}>>"$DICTORA_X_LOCK"
  if ! flock -w 120 "$lock"; then
    exec {lock}>&-
    _desktop_x_why="the lock $DICTORA_X_LOCK stayed taken for 120 s"
    return 1
  fi
  if number=$(_desktop_x_free_number "$_desktop_x_from"); then
    _desktop_x_from=$((number + 1))  # a retry takes the next one
    : >"$dir/display"
    # The lock's descriptor is closed in the server, so that the lock ends with this start.
    Xvfb ":$number" -displayfd 3 -nolisten tcp "$@" 3>"$dir/display" 2>"$dir/xvfb.log" \
      {lock}>&- &
    _desktop_x_pid=$!
    _desktop_x_answers "$dir" || status=$?
  else
    _desktop_x_why="no free display number"
    status=1
  fi
  flock -u "$lock"
  exec {lock}>&-
  if [ "$status" != 0 ] && [ -n "${_desktop_x_pid:-}" ]; then
    kill "$_desktop_x_pid" 2>/dev/null || true
    wait "$_desktop_x_pid" 2>/dev/null || true
    _desktop_x_pid=
  fi
  return "$status"
}

# The lowest display number from $1 up (below 1000) with no socket file, no abstract socket in this network
# namespace and no lock file of a live server (a server elsewhere may have lost its files).
_desktop_x_free_number() {
  local n pid
  for n in $(seq "$1" 999); do
    [ -e "/tmp/.X11-unix/X$n" ] && continue
    grep -q "@/tmp/.X11-unix/X$n\$" /proc/net/unix 2>/dev/null && continue
    if [ -e "/tmp/.X$n-lock" ]; then
      pid=$(tr -d ' \n' <"/tmp/.X$n-lock" 2>/dev/null || true)
      [ -z "$pid" ] || ! kill -0 "$pid" 2>/dev/null || continue
    fi
    echo "$n"
    return 0
  done
  return 1
}

# Waits up to 20 s until the server has reported its display and a client can connect to it.
_desktop_x_answers() {
  local dir=$1 _
  for _ in $(seq 1 400); do
    if ! kill -0 "$_desktop_x_pid" 2>/dev/null; then
      _desktop_x_why="Xvfb exited"
      return 1
    fi
    if [ -s "$dir/display" ]; then
      _desktop_x_display=:$(head -n1 "$dir/display")
      if xdpyinfo -display "$_desktop_x_display" >/dev/null 2>&1; then return 0; fi
    fi
    sleep 0.05
  done
  _desktop_x_why="no client could connect within 20 s"
  return 1
}

desktop_start() {
  if [ "${DICTORA_DESKTOP:-}" = 1 ]; then return 0; fi
  local D
  D=$(mktemp -d /tmp/dictora-desktop.XXXXXX)
  export DICTORA_DESKTOP_DIR=$D
  mkdir -m700 "$D/run"
  export XDG_RUNTIME_DIR=$D/run NO_AT_BRIDGE=1 GTK_A11Y=none
  trap desktop_stop EXIT

  cat >"$D/session.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$D</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
  dbus-daemon --config-file="$D/session.conf" --nofork --print-address=3 3>"$D/dbus.addr" &
  _desktop_pids+=($!)
  _desktop_wait "dbus" test -s "$D/dbus.addr" || return 1
  DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$D/dbus.addr")
  export DBUS_SESSION_BUS_ADDRESS

  desktop_start_x "$D" -screen 0 1280x800x24 -noreset +extension XTEST || return 1
  _desktop_pids+=("$_desktop_x_pid")
  DISPLAY=$_desktop_x_display
  export DISPLAY

  openbox --sm-disable >"$D/openbox.log" 2>&1 &
  _desktop_pids+=($!)
  _desktop_wait "openbox" xprop -root _NET_SUPPORTING_WM_CHECK || return 1

  cat >"$D/ci.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1
load-module module-null-sink sink_name=virtual_speaker
load-module module-null-sink sink_name=mic_feed rate=16000 channels=1
load-module module-remap-source master=mic_feed.monitor source_name=virtual_mic
set-default-sink virtual_speaker
set-default-source virtual_mic
PA
  export PULSE_SERVER=unix:$XDG_RUNTIME_DIR/pulse/native PULSE_COOKIE=$D/cookie
  HOME=$D pulseaudio -n -F "$D/ci.pa" --daemonize=no --exit-idle-time=-1 --disable-shm=yes \
    --use-pid-file=no --system=no --log-target=file:"$D/pulse.log" &
  _desktop_pids+=($!)
  _desktop_wait "pulseaudio" pactl info || return 1
  # Busy sinks make the first capture read arrive in milliseconds instead of seconds.
  pacat --playback --device=mic_feed --format=s16le --rate=16000 --channels=1 --latency-msec=20 \
    </dev/zero &
  _desktop_pids+=($!)
  pacat --playback --device=virtual_speaker --format=s16le --rate=16000 --channels=1 \
    --latency-msec=20 </dev/zero &
  _desktop_pids+=($!)
  # A fresh server's virtual microphone delivers nothing for its first second or two; wait until a
  # short recording gets samples, so a test's first capture is not cut short.
  _desktop_wait "the virtual microphone" _desktop_mic_live || return 1
  export DICTORA_DESKTOP=1
}

_desktop_mic_live() {
  local bytes
  bytes=$(timeout 0.3 parec --device=virtual_mic --format=s16le --rate=16000 --channels=1 \
    --latency-msec=20 2>/dev/null | wc -c)
  [ "$bytes" -gt 1600 ]
}
