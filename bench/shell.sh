#!/ usr / bin / env bash
#Start - up and memory of the application : over several runs of the binary in $1(a release build
#with the test hooks), each in a fresh HOME on the running headless desktop, the time from exec
#to the first log line, to the tray being built and to the main page's first command (its script
#runs once the page has loaded), and the PSS of the application plus its WebKit processes with
#the main window open and after it is closed.
set - euo pipefail build = ${1 : ? usage : shell.sh<build - dir>} runs = ${
  DICTORA_BENCH_RUNS : -5
} exec python3 - "$build/app/dictora"
                 "$runs" << 'PY' import datetime,
                   json, os, shutil, socket, statistics, subprocess, sys, tempfile,
                   time

                       binary,
                   runs = sys.argv[1],
                   int(sys.argv[2])

                       def ts(line)
    : stamp = line.split(' ', 1)[0].rstrip('Z') d =
          datetime.datetime.strptime(stamp, '%Y-%m-%dT%H:%M:%S.%f')
              .replace(tzinfo = datetime.timezone.utc) return int(d.timestamp() * 1_000_000) *
          1000

          def descendants(pid)
    : out,
                   todo = [pid], [pid] while todo : p = todo.pop() try
    : with open(f '/proc/{p}/task/{p}/children') as f:
                kids = [int(k) for k in f.read().split()]
        except OSError:
            kids = []
        out += kids
        todo += kids
    return out

def pss_kib(pid):
    total = {}
    for p in descendants(pid):
        try:
            with open(f'/proc/{p}/smaps_rollup') as f:
                for l in f:
                    if l.startswith('Pss:'):
                        total[p] = int(l.split()[1])
        except OSError:
            pass
    return sum(total.values()), total.get(pid, 0), len(total)

def wait_for(cond, limit=30.0):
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
        self.f.write((json.dumps(o) + '\n').encode()); self.f.flush()
        while True:
            m = json.loads(self.f.readline())
            if m.get('id') == self.n:
                return m

rows = []
for i in range(runs):
    home = tempfile.mkdtemp(prefix='dictora-bench.')
    env = {k: v for k, v in os.environ.items() if not k.startswith('XDG_') or k == 'XDG_RUNTIME_DIR'}
    env.update(HOME=home, DICTORA_TEST_IPC=f'{home}/ipc.sock',
               DICTORA_LOG='quorbin::ipc=trace,quorbin=debug,warn')
    err = open(f'{home}/stderr.txt', 'wb')
    t0 = time.time_ns()
    proc = subprocess.Popen([binary], env=env, stdout=subprocess.DEVNULL, stderr=err)
    def lines():
        with open(f'{home}/stderr.txt', errors='replace') as f:
            return f.read().splitlines()
    def find(text):
        for l in lines():
            if text in l:
                return l
    first = wait_for(lambda: (lines() or [None])[0])
    tray = wait_for(lambda: find('tray indicator built'))
    page = wait_for(lambda: find('page command name="cmd_app_version"'))
    time.sleep(1.5)  # let the web process settle
    open_pss, open_app, nproc = pss_kib(proc.pid)
    c = Client(f'{home}/ipc.sock')
    c.req({'close': 'history'})
    time.sleep(3.0)
    closed_pss, closed_app, nproc_closed = pss_kib(proc.pid)
    c.req({'tray': 'quit'})
    proc.wait(timeout=20)
    rows.append(dict(first=(ts(first) - t0) / 1e6, tray=(ts(tray) - t0) / 1e6,
                     page=(ts(page) - t0) / 1e6, open=open_pss / 1024, open_app=open_app / 1024,
                     procs=nproc, closed=closed_pss / 1024, closed_app=closed_app / 1024,
                     procs_closed=nproc_closed))
    shutil.rmtree(home, ignore_errors=True)

print(f'{"run":>4} {"first log ms":>12} {"tray ms":>8} {"page ms":>8} {"PSS open MiB":>13} '
      f'{"(app)":>6} {"PSS closed MiB":>15} {"(app)":>6}')
for i, r in enumerate(rows, 1):
    print(f'{i:>4} {r["first"]:>12.1f} {r["tray"]:>8.1f} {r["page"]:>8.1f} '
          f'{r["open"]:>10.1f} ({r["procs"]}p) {r["open_app"]:>6.1f} '
          f'{r["closed"]:>12.1f} ({r["procs_closed"]}p) {r["closed_app"]:>6.1f}')
med = lambda k: statistics.median(r[k] for r in rows)
print(f'median: first log line {med("first"):.1f} ms, tray built {med("tray"):.1f} ms, '
      f'main page loaded {med("page"):.1f} ms; PSS window open {med("open"):.1f} MiB '
      f'(application {med("open_app"):.1f} MiB), window closed {med("closed"):.1f} MiB '
      f'(application {med("closed_app"):.1f} MiB)')
PY
