#!/usr/bin/env bash
# Typing through the Wayland virtual keyboard: a headless sway of its own (tests/harness/sway.sh)
# under the de layout, foot in raw mode as the target, and bench/wayland_keys (built in $1)
# typing 1,000 ASCII and 1,000 mixed characters into it: characters per second and the time to
# the first character, beside bench_keys's X11 figures in the closing table.
set -euo pipefail
build=${1:?usage: wayland.sh <build-dir>}
root=$(cd "$(dirname "$0")/.." && pwd)
tool="$build/bench/wayland_keys"
for need in sway foot unshare "$tool"; do
  if ! command -v "$need" >/dev/null; then
    echo "wayland bench: $need is missing; skipped"
    exit 0
  fi
done
work=$(mktemp -d /tmp/dictora-bench-wayland.XXXXXX)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

bash "$root/tests/harness/sway.sh" "$work/sway" de >"$work/sway.log" 2>&1 &
pids+=($!)
display="$work/sway/run/wayland-1"
for _ in $(seq 1 200); do [ -S "$display" ] && break; sleep 0.05; done
[ -S "$display" ] || { echo "wayland bench: sway did not start"; tail "$work/sway.log"; exit 1; }

out="$work/foot.out"
WAYLAND_DISPLAY="$display" foot -e sh -c "stty raw -echo; exec cat > '$out'" \
  >"$work/foot.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 200); do [ -f "$out" ] && break; sleep 0.05; done
[ -f "$out" ] || { echo "wayland bench: foot did not start"; tail "$work/foot.log"; exit 1; }

WAYLAND_DISPLAY="$display" "$tool" "$out" | tee "$work/figures.txt"
python3 - "$root" "$work/figures.txt" <<'PY'
import sys
sys.path.insert(0, f"{sys.argv[1]}/bench")
import figures  # noqa: E402
for line in open(sys.argv[2]):
    name, value, unit = line.split()
    if name.startswith("virtual_keyboard_warmup"):
        continue
    # Per 1,000 characters, as bench_keys's X11 figures, so the table's "at most" aims apply:
    # 1,000 ASCII characters per second at least, 500 mixed.
    if unit == "chars/s":
        aim = 1000.0 if "ascii" in name else 2000.0
        figures.record(name.replace("chars_per_s", "ms_per_1000_chars"),
                       round(1e6 / float(value), 2), "ms", aim=aim, source="wayland.sh")
    else:
        figures.record(name, float(value), unit, source="wayland.sh")
PY
