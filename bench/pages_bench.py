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
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

binary = sys.argv[1]
CALLS = int(os.environ.get('DICTORA_BENCH_ROUND_TRIPS', '1000'))
HOLD_S = float(os.environ.get('DICTORA_BENCH_TICK_SECONDS', '3'))


def free_port():
    s = socket.socket()
    s.bind(('127.0.0.1', 0))
    port = s.getsockname()[1]
    s.close()
    return port


def wait_for(cond, limit=60.0, what='condition'):
    end = time.time() + limit
    while time.time() < end:
        v = cond()
        if v:
            return v
        time.sleep(0.01)
    raise SystemExit(f'pages bench: timed out waiting for {what}')


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100 * (len(ordered) - 1))))]


class Driver:
    def __init__(self, port):
        self.base = f'http://127.0.0.1:{port}'
        self.session = None

    def call(self, method, path, body=None, timeout=60):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={'Content-Type': 'application/json'})
        with urllib.request.urlopen(req, timeout=timeout) as r:
            return json.loads(r.read())['value']

    def run(self, body, args=(), timeout=120):
        script = ('const done = arguments[arguments.length - 1];'
                  '(async () => {' + body + '})().then(done, (e) => done({error: String(e)}));')
        return self.call('POST', f'/session/{self.session}/execute/async',
                         {'script': script, 'args': list(args)}, timeout)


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
    env = {k: v for k, v in os.environ.items()
           if not k.startswith('XDG_') or k == 'XDG_RUNTIME_DIR'}
    env.update(HOME=home, DICTORA_TEST_IPC=f'{home}/ipc.sock', DICTORA_LOG='warn')
    port = free_port()
    driver_proc = subprocess.Popen(['WebKitWebDriver', f'--port={port}', '--host=127.0.0.1'],
                                   env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    d = Driver(port)
    try:
        def listening():
            try:
                socket.create_connection(('127.0.0.1', port), timeout=1).close()
                return True
            except OSError:
                return False
        wait_for(listening, what='WebKitWebDriver')
        caps = {'capabilities': {'alwaysMatch': {'webkitgtk:browserOptions': {
            'binary': binary, 'args': ['--automation']}}}}
        d.session = d.call('POST', '/session', caps)['sessionId']
        wait_for(lambda: d.run("return document.getElementById('appVersion').textContent;")
                 == 'v0.2.4', what='the main page')
        d.run("const link = document.querySelector('link[rel=modulepreload]');"
              "window.__m = await import(link.href); return true;")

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
        try:
            if d.session:
                d.call('DELETE', f'/session/{d.session}', timeout=10)
        except Exception:
            pass
        for pid in children(driver_proc.pid):
            try:
                os.kill(pid, signal.SIGTERM)
            except OSError:
                pass
        driver_proc.terminate()
        try:
            driver_proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            driver_proc.kill()
        shutil.rmtree(home, ignore_errors=True)


def children(pid):
    try:
        with open(f'/proc/{pid}/task/{pid}/children') as f:
            return [int(k) for k in f.read().split()]
    except OSError:
        return []


main()
