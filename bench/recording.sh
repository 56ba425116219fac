#!/usr/bin/env bash
# The time a meeting takes to finish: with the fake backend answering transcriptions and notes at
# once and the test build's 2 s chunk, the time from cmd_stop_meeting to the "stopped" status
# (last chunk, notes, save; no diarization: only the microphone speaks) over 10 meetings of the
# binary in $1 (a build with the test hooks), on the running headless desktop.
set -euo pipefail
build=${1:?usage: recording.sh <build-dir>}
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${DICTORA_BENCH_MEETINGS:-10}
exec python3 - "$build" "$root" "$runs" <<'PY'
import math, os, shutil, signal, statistics, subprocess, sys, tempfile, time

build, root, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
sys.path.insert(0, f"{root}/bench")
sys.path.insert(0, f"{root}/tests/support")
os.environ["DICTORA_BUILD_DIR"] = build
import fake_backend  # noqa: E402
from dictora_app import App, eventually  # noqa: E402

work = tempfile.mkdtemp(prefix="dictora-bench-recording.")
fake = app = None


def pct(values, p):
    v = sorted(values)
    return v[max(0, min(len(v) - 1, math.ceil(p / 100.0 * len(v)) - 1))]  # nearest rank


try:
    fake, ca = fake_backend.start(root, work, "Numbers look good.", "Numbers look good.")
    home = f"{work}/home"
    fake_backend.signed_in_home(home, "bench-meetings@example.com")
    speech = f"{work}/speech.wav"
    subprocess.run(["espeak-ng", "-w", speech, "The quarterly numbers look good."], check=True)
    app = App(env={"DICTORA_TEST_CA_FILE": ca, "DICTORA_TEST_MEETING_CHUNK_MS": "2000"},
              home=home)
    ipc = app.ipc
    if not eventually(lambda: ipc.ok("cmd_auth_status") is not None, 30):
        raise SystemExit("recording bench: the session was not restored")

    def wait(name, after, payload=None):
        def found():
            return any(e["event"] == name and (payload is None or e["payload"] == payload)
                       for e in ipc.events[after:])
        if not eventually(found, 60):
            raise SystemExit(f"recording bench: no {name} {payload or ''}")

    times = []
    for i in range(runs):
        mark = ipc.event_count()
        ipc.ok("cmd_start_meeting")
        wait("meeting-status", mark, "recording")
        subprocess.run(["paplay", "--device=mic_feed", speech], check=True)
        wait("meeting-transcript", mark)  # a chunk went through: the meeting has a segment
        before = ipc.event_count()
        t0 = time.monotonic()
        ipc.ok("cmd_stop_meeting")
        wait("meeting-status", before, "stopped")
        times.append((time.monotonic() - t0) * 1000)
        done = [e["payload"] for e in ipc.events[before:] if e["event"] == "meeting-done"]
        if not done or not done[0]:
            raise SystemExit(f"recording bench: meeting {i + 1} was not saved")
    print(f"meetings: {runs}, 2 s chunks, instant fake backend, no diarization")
    print(f"cmd_stop_meeting -> \"stopped\": median {statistics.median(times):.1f} ms, "
          f"p95 {pct(times, 95):.1f} ms (min {min(times):.1f}, max {max(times):.1f})")
finally:
    if app:
        app.close()
    if fake and fake.poll() is None:
        fake.send_signal(signal.SIGTERM)
        fake.wait(timeout=10)
    shutil.rmtree(work, ignore_errors=True)
PY
