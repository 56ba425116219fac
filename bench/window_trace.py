"""The trace of a start that opens the main window: when each step of the way from exec to the
page's first command happened, read from the application's own log lines (their timestamps).

Used by shell_bench.py on every run it makes; on its own it starts the binary a few times on the
running headless desktop, beside the anchor, and prints only the trace:

    python3 bench/window_trace.py <build-dir> [runs]
"""
import datetime
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

# Each step: its name and the texts that the log line marking it holds.
STEPS = [
    ('first log line', ('',)),
    ('tray built', ('tray indicator built',)),
    ('web module loaded', ('web module loaded',)),
    ('web context ready', ('web context ready',)),
    ('web view made', ('web view made',)),
    ('window shown', ('window shown',)),
    ('page load started', ('event="started"',)),
    ('page served', ('asset served', '/history.html"')),
    ('load committed', ('event="committed"',)),
    ('style sheet served', ('asset served', '/assets/history-', '.css"')),
    ('script served', ('asset served', '/assets/history-', '.js"')),
    ('load finished', ('event="finished"',)),
    ('first page command', ('page command name=',)),
]
# The log levels that make every step's line.
LOG = 'quorbin::ipc=trace,quorbin::framework=trace,quorbin=debug,warn'


def stamp_ns(line):
    text = line.split(' ', 1)[0].rstrip('Z')
    d = datetime.datetime.strptime(text, '%Y-%m-%dT%H:%M:%S.%f')
    d = d.replace(tzinfo=datetime.timezone.utc)
    return int(d.timestamp() * 1_000_000) * 1000


def steps(lines, t0):
    """{step: ms after t0} for every step found in the log lines, each at its first line."""
    out = {}
    for name, texts in STEPS:
        for line in lines:
            if all(t in line for t in texts):
                try:
                    out[name] = (stamp_ns(line) - t0) / 1e6
                except ValueError:
                    continue
                break
    return out


def table(traces, anchor_pages=()):
    """The median of each step over the traces, in the order they came, and the time since the
    step before it."""
    medians = []
    for name, _ in STEPS:
        values = [t[name] for t in traces if name in t]
        if values:
            medians.append((statistics.median(values), name, len(values)))
    rows, before = [], None
    for at, name, count in sorted(medians):
        since = '' if before is None else f'{at - before:+9.1f}'
        rows.append(f'  {name:<22} {at:>9.1f} {since:>9}  ({count} runs)')
        before = at
    if anchor_pages:
        rows.append(f'  {"anchor: page loaded":<22} {statistics.median(anchor_pages):>9.1f}')
    return '\n'.join([f'  {"step":<22} {"ms":>9} {"+ms":>9}'] + rows)


def one_start(binary):
    home = tempfile.mkdtemp(prefix='dictora-trace.')
    env = {k: v for k, v in os.environ.items()
           if not k.startswith('XDG_') or k == 'XDG_RUNTIME_DIR'}
    env.update(HOME=home, DICTORA_TEST_IPC=f'{home}/ipc.sock', DICTORA_LOG=LOG)
    path = f'{home}/stderr.txt'
    proc = None
    try:
        with open(path, 'wb') as err:
            t0 = time.time_ns()
            proc = subprocess.Popen([binary], env=env, stdout=subprocess.DEVNULL, stderr=err)
        end = time.time() + 60
        lines = []
        while time.time() < end:
            with open(path, errors='replace') as f:
                lines = f.read().splitlines()
            if any('page command name=' in l for l in lines):
                break
            time.sleep(0.005)
        return steps(lines, t0)
    finally:
        if proc and proc.poll() is None:
            proc.kill()
            proc.wait()
        shutil.rmtree(home, ignore_errors=True)


def anchor_page(anchor):
    t0 = time.time_ns()
    proc = subprocess.Popen([anchor], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True)
    try:
        while True:
            parts = proc.stdout.readline().split()
            if not parts:
                raise SystemExit('trace: the anchor ended before its page loaded')
            if parts[0] == 'loaded':
                return (int(parts[1]) - t0) / 1e6
    finally:
        proc.kill()
        proc.wait()


def main():
    build = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    traces, anchors = [], []
    for _ in range(runs):
        traces.append(one_start(f'{build}/app/dictora'))
        anchors.append(anchor_page(f'{build}/bench/footprint_anchor'))
    print(f'exec to each step of the main window, medians of {runs}:')
    print(table(traces, anchors))


if __name__ == '__main__':
    main()
