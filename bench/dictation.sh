#!/usr/bin/env bash
# Local overhead of one dictation: with the fake backend answering the transcription and the
# cleanup at once, the time from the key tap's report of the push-to-talk release (its log line)
# to the first and to the last character arriving in the typing target, over 20 dictations of
# the binary in $1 (a build with the test hooks), on the running headless desktop.
set -euo pipefail
build=${1:?usage: dictation.sh <build-dir>}
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${DICTORA_BENCH_DICTATIONS:-20}
client=$(find "$build" -type f -name keys_x_client -perm -u+x | head -n1)
if [ -z "$client" ]; then
  echo "dictation bench: keys_x_client was not built; skipped"
  exit 0
fi
exec python3 - "$build/app/dictora" "$client" "$root" "$runs" <<'PY'
import datetime, json, math, os, shutil, signal, statistics, subprocess, sys, tempfile, time

binary, client, root, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
sys.path.insert(0, f"{root}/bench")
import fake_backend  # noqa: E402
TEXT = "Bench dictation, one two three."
EMAIL = "bench@example.com"
work = tempfile.mkdtemp(prefix="dictora-bench-dictation.")
children = []

def cleanup():
    for p in reversed(children):
        if p.poll() is None:
            p.send_signal(signal.SIGTERM)
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()
    shutil.rmtree(work, ignore_errors=True)

def wait_for(cond, limit=30.0, what="condition"):
    end = time.time() + limit
    while time.time() < end:
        v = cond()
        if v:
            return v
        time.sleep(0.005)
    raise SystemExit(f"dictation bench: timed out waiting for {what}")

def stamp_ns(line):
    s = line.split(" ", 1)[0].rstrip("Z")
    d = datetime.datetime.strptime(s, "%Y-%m-%dT%H:%M:%S.%f").replace(tzinfo=datetime.timezone.utc)
    return int(d.timestamp() * 1_000_000) * 1000

def pct(values, p):
    v = sorted(values)
    k = max(0, min(len(v) - 1, math.ceil(p / 100.0 * len(v)) - 1))  # nearest rank
    return v[k]

try:
    fake, ca = fake_backend.start(root, work, TEXT.lower(), TEXT)
    children.append(fake)
    home = f"{work}/home"
    data = fake_backend.signed_in_home(home, EMAIL, onboarded=True)

    env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_") or k == "XDG_RUNTIME_DIR"}
    env.update(HOME=home, DICTORA_TEST_CA_FILE=ca, DICTORA_TEST_IPC=f"{home}/ipc.sock")
    env.pop("DICTORA_LOG", None)
    err_path = f"{home}/stderr.txt"
    app = subprocess.Popen([binary, "--autostart"], env=env, stdout=subprocess.DEVNULL,
                           stderr=open(err_path, "wb"))
    children.append(app)

    def log():
        with open(err_path, errors="replace") as f:
            return f.read().splitlines()
    wait_for(lambda: any("keyboard event tap installed" in l for l in log()), what="the key tap")

    prefix = f"{work}/target"
    target = subprocess.Popen([client, "bench-target", prefix])
    children.append(target)
    def xdo(*args):
        return subprocess.run(["xdotool", *args], capture_output=True, text=True).stdout.strip()
    wid = wait_for(lambda: xdo("search", "--name", "^bench-target$").split("\n")[0],
                   what="the target window")

    def focused():
        # Asked again until it holds: the window may not be mapped yet.
        if xdo("getactivewindow") == wid:
            return True
        xdo("windowactivate", "--sync", wid)
        return xdo("getactivewindow") == wid
    wait_for(focused, what="the target's focus")
    text_file = f"{prefix}.text"

    def size():
        try:
            return os.stat(text_file).st_size
        except OSError:
            return 0

    def releases():
        return [l for l in log() if "hotkey chord" in l and "CtrlWinRelease" in l]

    # Steps of the road, by their log lines, for the breakdown.
    steps = ["stopped capture; spawning transcription", "do_transcribe entered",
             "session token ready for transcription", "calling Groq API",
             "transcription succeeded", "AI cleanup applied", "typed transcript into focused app"]
    step_ms = {k: [] for k in steps}

    def nth_stamp(text, n):
        hits = [l for l in log() if text in l]
        return stamp_ns(hits[n]) if len(hits) > n else None

    first, last = [], []
    for i in range(runs):
        before, done_before = size(), len(releases())
        subprocess.run("xdotool keydown ctrl keydown super sleep 0.5 keyup super keyup ctrl",
                       shell=True, check=True)
        t_first = None
        end = time.time() + 30
        while time.time() < end:
            s = size()
            now = time.time_ns()
            if t_first is None and s > before:
                t_first = now
            if s >= before + len(TEXT):
                t_last = now
                break
            time.sleep(0.0002)
        else:
            typed = open(text_file, errors="replace").read() if os.path.exists(text_file) else ""
            sys.stderr.write("\n".join(log()[-40:]) + f"\ntyped so far: {typed!r}\n")
            raise SystemExit(f"dictation bench: dictation {i + 1} was not typed in full")
        rel = wait_for(lambda: releases()[done_before:] or None, what="the release line")[0]
        t_rel = stamp_ns(rel)
        first.append((t_first - t_rel) / 1e6)
        last.append((t_last - t_rel) / 1e6)
        # Back to Idle before the next press (the job reports after typing).
        wait_for(lambda: sum("event=TranscriptionFinished" in l for l in log()) > i,
                 what="the job's report")
        for k in steps:
            t = nth_stamp(k, i)
            if t is not None:
                step_ms[k].append((t - t_rel) / 1e6)

    print(f"dictations: {runs}, typed text: {len(TEXT)} characters, instant fake backend")
    print(f"release -> first character: median {statistics.median(first):.1f} ms, "
          f"p95 {pct(first, 95):.1f} ms (min {min(first):.1f}, max {max(first):.1f})")
    print(f"release -> last character:  median {statistics.median(last):.1f} ms, "
          f"p95 {pct(last, 95):.1f} ms (min {min(last):.1f}, max {max(last):.1f})")
    print("log line after the release (median ms):",
          ", ".join(f'"{k}" {statistics.median(v):.1f}' for k, v in step_ms.items() if v))
finally:
    cleanup()
PY
