"""The page bridge of the real application (see pages.sh): WebKitWebDriver starts the binary with
--automation in a fresh HOME and drives its main window.

- Round trip: 1,000 sequential api.appVersion() calls (cmd_app_version) from the page's own api
  module, timed in the page in batches of ten (its clock counts whole milliseconds): the mean, and
  the median and p95 of the batches' time per call.
- Recording ticks: push-to-talk (Ctrl+Win) held with xdotool for a few seconds records the virtual
  microphone; every "recording-tick" the native side emits (as the test socket sees them) must
  reach the page, at the 33 ms cadence: counts, lost ticks, median and p95 of the gaps in the page.
"""
import json
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from webdriver_session import Driver, app_env, percentile, wait_for  # noqa: E402

binary = sys.argv[1]
CALLS = int(os.environ.get('DICTORA_BENCH_ROUND_TRIPS', '1000'))
HOLD_S = float(os.environ.get('DICTORA_BENCH_TICK_SECONDS', '3'))


class Events(threading.Thread):
    """The test socket's event stream: counts the ticks the native side emitted."""

    def __init__(self, path):
        super().__init__(daemon=True)
        self.s = socket.socket(socket.AF_UNIX)
        self.s.connect(path)
        self.ticks = 0
        self.counting = False

    def run(self):
        for line in self.s.makefile('rb'):
            try:
                m = json.loads(line)
            except ValueError:
                continue
            if m.get('event') == 'recording-tick' and self.counting:
                self.ticks += 1


def main():
    home = tempfile.mkdtemp(prefix='dictora-bench-pages.')
    d = None
    try:
        d = Driver(binary, app_env(home, DICTORA_LOG='warn'))
        d.load_api()

        # The page's clock is coarsened to whole milliseconds, so calls are timed in batches of
        # ten back-to-back calls: each batch gives the mean time of one of its calls.
        batches = d.run(
            "const n = arguments[0], per = 10, out = [];"
            "const all = performance.now();"
            "for (let i = 0; i < n / per; i++) {"
            "  const t = performance.now();"
            "  for (let j = 0; j < per; j++) await window.__m.api.appVersion();"
            "  out.push((performance.now() - t) / per);"
            "} return {batches: out, total: performance.now() - all};", [CALLS])
        per_call = batches['batches']
        print(f'page -> native -> page round trip over {CALLS} cmd_app_version calls: '
              f'mean {batches["total"] / CALLS:.3f} ms; per call in batches of 10: median '
              f'{statistics.median(per_call):.3f} ms, p95 {percentile(per_call, 95):.3f} ms')

        events = Events(f'{home}/ipc.sock')
        events.start()
        d.run("window.__ticks = [];"
              "await window.__m.listen('recording-tick', (e) => window.__ticks.push("
              "[performance.now(), e.payload && e.payload.elapsed_ms]));"
              "return true;")
        events.counting = True
        subprocess.run(['xdotool', 'keydown', 'ctrl', 'keydown', 'super'], check=True)
        time.sleep(HOLD_S)
        subprocess.run(['xdotool', 'keyup', 'super', 'keyup', 'ctrl'], check=True)
        # Every tick the socket heard must reach the page; the last ones may still be on the way.
        emitted = wait_for(lambda: events.ticks or None, limit=10, what='recording ticks')
        time.sleep(0.3)
        events.counting = False
        emitted = events.ticks
        got = wait_for(lambda: (lambda t: t if len(t) >= emitted else None)(
            d.run('return window.__ticks;')), limit=10, what='the page to hear every tick')
        gaps = [b[0] - a[0] for a, b in zip(got, got[1:])]
        elapsed = [t[1] for t in got]
        ordered = all(b >= a for a, b in zip(elapsed, elapsed[1:]))
        print(f'recording-tick: {emitted} emitted, {len(got)} reached the page, '
              f'{max(0, emitted - len(got))} lost, in order: {ordered}; gaps in the page median '
              f'{statistics.median(gaps):.1f} ms, p95 {percentile(gaps, 95):.1f} ms')
    finally:
        if d:
            d.close()
        shutil.rmtree(home, ignore_errors=True)


main()
