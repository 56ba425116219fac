"""Start-up times and memory of the dictora binary (see shell.sh)."""
import datetime
import json
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

binary, runs = sys.argv[1], int(sys.argv[2])


def stamp_ns(line):
    text = line.split(' ', 1)[0].rstrip('Z')
    d = datetime.datetime.strptime(text, '%Y-%m-%dT%H:%M:%S.%f')
    d = d.replace(tzinfo=datetime.timezone.utc)
    return int(d.timestamp() * 1_000_000) * 1000


def descendants(pid):
    out, todo = [pid], [pid]
    while todo:
        p = todo.pop()
        try:
            with open(f'/proc/{p}/task/{p}/children') as f:
                kids = [int(k) for k in f.read().split()]
        except OSError:
            kids = []
        out += kids
        todo += kids
    return out


def pss_kib(pid):
    """PSS of the process and all its descendants, the process's own, and how many there are."""
    total = {}
    for p in descendants(pid):
        try:
            with open(f'/proc/{p}/smaps_rollup') as f:
                for line in f:
                    if line.startswith('Pss:'):
                        total[p] = int(line.split()[1])
        except OSError:
            pass
    return sum(total.values()), total.get(pid, 0), len(total)


def private_kib(pid):
    """Private (unshared) memory of the process alone: stable whatever else shares its libraries."""
    total = 0
    try:
        with open(f'/proc/{pid}/smaps_rollup') as f:
            for line in f:
                if line.startswith(('Private_Clean:', 'Private_Dirty:')):
                    total += int(line.split()[1])
    except OSError:
        pass
    return total


def wait_for(cond, limit=60.0):
    end = time.time() + limit
    while time.time() < end:
        v = cond()
        if v:
            return v
        time.sleep(0.005)
    raise SystemExit('bench: timed out')


class Client:
    def __init__(self, path):
        self.s = socket.socket(socket.AF_UNIX)
        self.s.connect(path)
        self.f = self.s.makefile('rwb')
        self.n = 0

    def req(self, o):
        self.n += 1
        o['id'] = self.n
        self.f.write((json.dumps(o) + '\n').encode())
        self.f.flush()
        while True:
            m = json.loads(self.f.readline())
            if m.get('id') == self.n:
                return m


def one_run():
    home = tempfile.mkdtemp(prefix='dictora-bench.')
    env = {k: v for k, v in os.environ.items()
           if not k.startswith('XDG_') or k == 'XDG_RUNTIME_DIR'}
    env.update(HOME=home, DICTORA_TEST_IPC=f'{home}/ipc.sock',
               DICTORA_LOG='quorbin::ipc=trace,quorbin=debug,warn')
    err_path = f'{home}/stderr.txt'
    with open(err_path, 'wb') as err:
        t0 = time.time_ns()
        proc = subprocess.Popen([binary], env=env, stdout=subprocess.DEVNULL, stderr=err)

    def lines():
        with open(err_path, errors='replace') as f:
            return f.read().splitlines()

    def find(text):
        return next((l for l in lines() if text in l), None)

    try:
        first = wait_for(lambda: (lines() or [None])[0])
        tray = wait_for(lambda: find('tray indicator built'))
        page = wait_for(lambda: find('page command name="cmd_app_version"'))
        time.sleep(1.5)  # let the web process settle
        open_all, open_app, n_open = pss_kib(proc.pid)
        wait_for(lambda: os.path.exists(f'{home}/ipc.sock'))
        c = Client(f'{home}/ipc.sock')
        c.req({'close': 'history'})
        time.sleep(3.0)  # the web process of the closed view ends
        closed_all, closed_app, n_closed = pss_kib(proc.pid)
        c.req({'tray': 'quit'})
        proc.wait(timeout=20)
        # A later login-item start stays in the tray: no window is ever made.
        os.remove(err_path)
        with open(err_path, 'wb') as err:
            proc = subprocess.Popen([binary, '--autostart'], env=env, stdout=subprocess.DEVNULL,
                                    stderr=err)
        wait_for(lambda: find('test socket listening'))
        time.sleep(1.5)
        tray_all, tray_app, n_tray = pss_kib(proc.pid)
        tray_private = private_kib(proc.pid)
        Client(f'{home}/ipc.sock').req({'tray': 'quit'})
        proc.wait(timeout=20)
    finally:
        if proc.poll() is None:
            proc.kill()
        shutil.rmtree(home, ignore_errors=True)
    return dict(first=(stamp_ns(first) - t0) / 1e6, tray=(stamp_ns(tray) - t0) / 1e6,
                page=(stamp_ns(page) - t0) / 1e6, open=open_all / 1024, open_app=open_app / 1024,
                n_open=n_open, closed=closed_all / 1024, closed_app=closed_app / 1024,
                n_closed=n_closed, tray_only=tray_all / 1024, tray_app=tray_app / 1024,
                n_tray=n_tray, tray_private=tray_private / 1024)


rows = [one_run() for _ in range(runs)]
print(f'{"run":>4} {"first log ms":>12} {"tray ms":>8} {"page ms":>8} '
      f'{"PSS open MiB (procs, app)":>27} {"PSS closed MiB (procs, app)":>29} '
      f'{"PSS tray-only MiB (procs, app)":>32}')
for i, r in enumerate(rows, 1):
    print(f'{i:>4} {r["first"]:>12.1f} {r["tray"]:>8.1f} {r["page"]:>8.1f} '
          f'{r["open"]:>15.1f} ({r["n_open"]}, {r["open_app"]:.1f}) '
          f'{r["closed"]:>17.1f} ({r["n_closed"]}, {r["closed_app"]:.1f}) '
          f'{r["tray_only"]:>20.1f} ({r["n_tray"]}, {r["tray_app"]:.1f})')


def med(k):
    return statistics.median(r[k] for r in rows)


print(f'median: first log line {med("first"):.1f} ms, tray built {med("tray"):.1f} ms, '
      f'main page loaded {med("page"):.1f} ms; PSS with the window open {med("open"):.1f} MiB '
      f'(application {med("open_app"):.1f} MiB), after closing it {med("closed"):.1f} MiB '
      f'(application {med("closed_app"):.1f} MiB); a tray-only start {med("tray_only"):.1f} MiB '
      f'(application {med("tray_app"):.1f} MiB, of it private {med("tray_private"):.1f} MiB)')
