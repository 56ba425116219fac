"""Start-up times, memory and idle wake-ups of the dictora binary beside the anchor (see shell.sh).

Every figure of the application is measured in the same run as the anchor's: a minimal GTK 3 +
WebKitGTK 4.1 program showing a one-line custom-scheme page (bench/anchor.c), and the same program
without WebKit as the plain GTK process a tray-only start is weighed against."""
import datetime
import json
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import wave

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fake_backend  # noqa: E402
import figures  # noqa: E402
import window_trace  # noqa: E402

binary, anchor, anchor_gtk, root = sys.argv[1:5]
runs, uploads = int(sys.argv[5]), int(sys.argv[6])
SETTLE = 1.5  # after a page loaded or a start, before its memory is read
# The memory figure "some minutes after the last window closed" is read this long after it: past
# the grace and both rounds of letting the libraries' pages go (3 and 20 s after the last page).
AFTER_CLOSE = 30.0
AFTER_UPLOADS = 10.0  # the memory after uploads is read this long after the last one
GRACE_MS = 2000  # a closed window keeps its page this long; AFTER_CLOSE reads past it
WARM_AFTER = 0.5  # a warm reopen comes this long after the close, well within the grace
IDLE = 10.0  # the span over which idle wake-ups and CPU time are counted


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


def activity(pid):
    """Per thread of the process tree (process name/thread name): context switches, the count of
    times it woke, and CPU ticks."""
    out = {}
    for p in descendants(pid):
        try:
            comm = open(f'/proc/{p}/comm').read().strip()
            tids = os.listdir(f'/proc/{p}/task')
        except OSError:
            continue
        for t in tids:
            try:
                status = open(f'/proc/{p}/task/{t}/status').read().splitlines()
                stat = open(f'/proc/{p}/task/{t}/stat').read()
            except OSError:
                continue
            fields = dict(l.split(':\t', 1) for l in status if ':\t' in l)
            switches = int(fields['voluntary_ctxt_switches']) + int(
                fields['nonvoluntary_ctxt_switches'])
            after = stat.rsplit(')', 1)[1].split()
            ticks = int(after[11]) + int(after[12])
            out[(int(t), f'{comm}/{fields["Name"].strip()}')] = (switches, ticks)
    return out


def idle_figures(pid, span):
    """Wake-ups per minute and CPU % of the tree over `span` seconds, and the waking threads."""
    before = activity(pid)
    time.sleep(span)
    after = activity(pid)
    woke, ticks, by_thread = 0, 0, {}
    for key, (s, t) in after.items():
        s0, t0 = before.get(key, (0, 0))
        woke += s - s0
        ticks += t - t0
        if s - s0:
            by_thread[key[1]] = by_thread.get(key[1], 0) + s - s0
    hz = os.sysconf('SC_CLK_TCK')
    return woke * 60.0 / span, 100.0 * ticks / hz / span, by_thread


def wait_for(cond, limit=60.0, what='a condition'):
    end = time.time() + limit
    while time.time() < end:
        v = cond()
        if v:
            return v
        time.sleep(0.005)
    raise SystemExit(f'bench: timed out waiting for {what}')


class Client:
    def __init__(self, path):
        self.s = socket.socket(socket.AF_UNIX)
        self.s.connect(path)
        self.f = self.s.makefile('rwb')
        self.n = 0

    def req(self, o, limit=60.0):
        self.n += 1
        o['id'] = self.n
        self.f.write((json.dumps(o) + '\n').encode())
        self.f.flush()
        self.s.settimeout(limit)
        while True:
            m = json.loads(self.f.readline())
            if m.get('id') == self.n:
                return m


def app_env(home, **extra):
    env = {k: v for k, v in os.environ.items()
           if not k.startswith('XDG_') or k == 'XDG_RUNTIME_DIR'}
    env.update(HOME=home, DICTORA_TEST_IPC=f'{home}/ipc.sock',
               DICTORA_LOG=window_trace.LOG,
               DICTORA_TEST_WINDOW_GRACE_MS=str(GRACE_MS), **extra)
    return env


class Log:
    def __init__(self, path):
        self.path = path

    def lines(self):
        with open(self.path, errors='replace') as f:
            return f.read().splitlines()

    def find(self, text, nth=0):
        hits = [l for l in self.lines() if text in l]
        return hits[nth] if len(hits) > nth else None


def stop(proc):
    if proc.poll() is None:
        proc.kill()
        proc.wait()


def app_run():
    home = tempfile.mkdtemp(prefix='dictora-bench.')
    env = app_env(home)
    log = Log(f'{home}/stderr.txt')
    page_line = 'page command name="cmd_app_version"'
    try:
        with open(log.path, 'wb') as err:
            t0 = time.time_ns()
            proc = subprocess.Popen([binary], env=env, stdout=subprocess.DEVNULL, stderr=err)
        first = wait_for(lambda: (log.lines() or [None])[0], what='the first log line')
        tray = wait_for(lambda: log.find('tray indicator built'), what='the tray')
        page = wait_for(lambda: log.find(page_line), what='the main page')
        time.sleep(SETTLE)
        open_all, open_app, n_open = pss_kib(proc.pid)
        wait_for(lambda: os.path.exists(f'{home}/ipc.sock'), what='the test socket')
        c = Client(f'{home}/ipc.sock')
        c.req({'close': 'history'})
        time.sleep(AFTER_CLOSE)
        closed_all, closed_app, n_closed = pss_kib(proc.pid)
        closed_private = private_kib(proc.pid)
        wakes, cpu, waking = idle_figures(proc.pid, IDLE)
        t_reopen = time.time_ns()
        c.req({'tray': 'history'})
        reopen = wait_for(lambda: log.find(page_line, 1), what='the reopened page')
        time.sleep(SETTLE)
        # Closed again and reopened within the grace: the kept page is shown as it was.
        c.req({'close': 'history'})
        wait_for(lambda: c.req({'windows': True})['ok'] == [], what='the window closed')
        time.sleep(WARM_AFTER)
        t_warm = time.time_ns()
        c.req({'tray': 'history'})
        warm = wait_for(lambda: log.find('window shown again'), what='the window shown again')
        c.req({'tray': 'quit'})
        proc.wait(timeout=20)
        trace = window_trace.steps(log.lines(), t0)
        # A later login-item start stays in the tray: no window is ever made.
        os.remove(log.path)
        with open(log.path, 'wb') as err:
            proc = subprocess.Popen([binary, '--autostart'], env=env, stdout=subprocess.DEVNULL,
                                    stderr=err)
        wait_for(lambda: log.find('test socket listening'), what='a tray-only start')
        time.sleep(SETTLE)
        tray_all, tray_app, n_tray = pss_kib(proc.pid)
        tray_private = private_kib(proc.pid)
        maps = len({l.split()[-1] for l in open(f'/proc/{proc.pid}/maps')
                    if '.so' in l.split()[-1]})
        tray_wakes, tray_cpu, tray_waking = idle_figures(proc.pid, IDLE)
        Client(f'{home}/ipc.sock').req({'tray': 'quit'})
        proc.wait(timeout=20)
    finally:
        stop(proc)
        shutil.rmtree(home, ignore_errors=True)
    return dict(trace=trace, first=(stamp_ns(first) - t0) / 1e6, tray=(stamp_ns(tray) - t0) / 1e6,
                page=(stamp_ns(page) - t0) / 1e6, reopen=(stamp_ns(reopen) - t_reopen) / 1e6,
                warm=(stamp_ns(warm) - t_warm) / 1e6,
                open=open_all / 1024, open_app=open_app / 1024, n_open=n_open,
                closed=closed_all / 1024, closed_app=closed_app / 1024, n_closed=n_closed,
                closed_private=closed_private / 1024,
                wakes=wakes, cpu=cpu, waking=waking, tray_only=tray_all / 1024,
                tray_app=tray_app / 1024, n_tray=n_tray, tray_private=tray_private / 1024,
                tray_libs=maps, tray_wakes=tray_wakes, tray_cpu=tray_cpu, tray_waking=tray_waking)


class Anchor:
    def __init__(self, program):
        self.t0 = time.time_ns()
        self.proc = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)

    def expect(self, word):
        while True:
            line = self.proc.stdout.readline()
            if not line:
                raise SystemExit(f'bench: the anchor ended before "{word}"')
            parts = line.split()
            if parts and parts[0] == word:
                return int(parts[1]) if len(parts) > 1 else time.time_ns()

    def send(self, line):
        self.proc.stdin.write(line + '\n')
        self.proc.stdin.flush()

    def quit(self):
        try:
            self.send('quit')
            self.proc.wait(timeout=20)
        finally:
            stop(self.proc)


def anchor_run():
    a = Anchor(anchor)
    try:
        page = (a.expect('loaded') - a.t0) / 1e6
        time.sleep(SETTLE)
        open_all, _, n_open = pss_kib(a.proc.pid)
        a.send('close')
        a.expect('closed')
        time.sleep(AFTER_CLOSE)
        closed_all, _, n_closed = pss_kib(a.proc.pid)
        closed_private = private_kib(a.proc.pid)
        wakes, cpu, _ = idle_figures(a.proc.pid, IDLE)
        t_reopen = time.time_ns()
        a.send('open')
        reopen = (a.expect('loaded') - t_reopen) / 1e6
    finally:
        a.quit()
    g = Anchor(anchor_gtk)
    try:
        ready = (g.expect('ready') - g.t0) / 1e6
        time.sleep(SETTLE)
        gtk_all, _, _ = pss_kib(g.proc.pid)
        gtk_private = private_kib(g.proc.pid)
    finally:
        g.quit()
    return dict(page=page, reopen=reopen, open=open_all / 1024, n_open=n_open,
                closed=closed_all / 1024, n_closed=n_closed, closed_private=closed_private / 1024,
                wakes=wakes, cpu=cpu, ready=ready,
                tray_only=gtk_all / 1024, tray_private=gtk_private / 1024)


def uploads_run(count):
    """PSS of a signed-in tray-only process before `count` uploads and 10 s after them."""
    work = tempfile.mkdtemp(prefix='dictora-bench-uploads.')
    fake = proc = None
    try:
        fake, ca = fake_backend.start(root, work, 'bench upload', 'Bench upload.')
        home = f'{work}/home'
        fake_backend.signed_in_home(home, 'bench@example.com')
        audio = f'{work}/speech.wav'
        with wave.open(audio, 'wb') as w:
            w.setnchannels(1)
            w.setsampwidth(2)
            w.setframerate(16000)
            w.writeframes(b'\0\0' * 16000 * 5)
        log = Log(f'{home}/stderr.txt')
        with open(log.path, 'wb') as err:
            proc = subprocess.Popen([binary, '--autostart'],
                                    env=app_env(home, DICTORA_TEST_CA_FILE=ca),
                                    stdout=subprocess.DEVNULL, stderr=err)
        wait_for(lambda: log.find('test socket listening'), what='a tray-only start')
        c = Client(f'{home}/ipc.sock')
        time.sleep(3.0)
        before, _, _ = pss_kib(proc.pid)
        failed = 0
        for _ in range(count):
            answer = c.req({'cmd': 'cmd_transcribe_upload',
                            'args': {'path': audio, 'saveToHistory': True}})
            failed += 'ok' not in answer
        time.sleep(AFTER_UPLOADS)
        after, _, _ = pss_kib(proc.pid)
        c.req({'tray': 'quit'})
        proc.wait(timeout=20)
        return dict(before=before / 1024, after=after / 1024, failed=failed)
    finally:
        for p in (proc, fake):
            if p is not None and p.poll() is None:
                p.send_signal(signal.SIGTERM)
                try:
                    p.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    stop(p)
        shutil.rmtree(work, ignore_errors=True)


rows, anchors = [], []
for _ in range(runs):
    rows.append(app_run())
    anchors.append(anchor_run())
up = uploads_run(uploads) if uploads > 0 else None

print(f'{"run":>4} {"first log ms":>12} {"tray ms":>8} {"page ms":>8} {"reopen ms":>9} '
      f'{"warm ms":>8} '
      f'{"PSS open MiB (procs, app)":>27} {"PSS closed MiB (procs, app)":>29} '
      f'{"PSS tray-only MiB (procs, app)":>32} {"wake-ups/min":>12}')
for i, r in enumerate(rows, 1):
    print(f'{i:>4} {r["first"]:>12.1f} {r["tray"]:>8.1f} {r["page"]:>8.1f} {r["reopen"]:>9.1f} '
          f'{r["warm"]:>8.1f} '
          f'{r["open"]:>15.1f} ({r["n_open"]}, {r["open_app"]:.1f}) '
          f'{r["closed"]:>17.1f} ({r["n_closed"]}, {r["closed_app"]:.1f}) '
          f'{r["tray_only"]:>20.1f} ({r["n_tray"]}, {r["tray_app"]:.1f}) {r["wakes"]:>12.1f}')
print(f'{"anchor":>6} {"ready ms":>10} {"page ms":>8} {"reopen ms":>9} {"PSS open":>14} '
      f'{"PSS closed":>14} {"PSS plain GTK":>14} {"wake-ups/min":>12}')
for i, a in enumerate(anchors, 1):
    print(f'{i:>6} {a["ready"]:>10.1f} {a["page"]:>8.1f} {a["reopen"]:>9.1f} '
          f'{a["open"]:>10.1f} ({a["n_open"]}) {a["closed"]:>10.1f} ({a["n_closed"]}) '
          f'{a["tray_only"]:>14.1f} {a["wakes"]:>12.1f}')


def med(k, of=rows):
    return statistics.median(r[k] for r in of)


print(f'median: first log line {med("first"):.1f} ms, tray built {med("tray"):.1f} ms, '
      f'main page loaded {med("page"):.1f} ms; PSS with the window open {med("open"):.1f} MiB '
      f'(application {med("open_app"):.1f} MiB), {AFTER_CLOSE:.0f} s after closing it '
      f'{med("closed"):.1f} MiB (application {med("closed_app"):.1f} MiB, of it private '
      f'{med("closed_private"):.1f} MiB); a tray-only start '
      f'{med("tray_only"):.1f} MiB (application {med("tray_app"):.1f} MiB, of it private '
      f'{med("tray_private"):.1f} MiB, {med("tray_libs"):.0f} shared libraries mapped)')


def waking_threads(key):
    waking = rows[len(rows) // 2][key]
    return ', '.join(f'{k} {v}' for k, v in sorted(waking.items(), key=lambda kv: -kv[1])) or 'none'


print(f'exec to each step of the first window, medians of {runs}:')
print(window_trace.table([r['trace'] for r in rows], [a['page'] for a in anchors]))
print(f'idle, wake-ups per thread over {IDLE:.0f} s (middle run): window closed: '
      f'{waking_threads("waking")}; tray-only start: {waking_threads("tray_waking")}')

MB = 1e6 / 1048576  # one MB in MiB
table = [
    ('tray-only start: PSS of the tree (MiB)', med('tray_only'), med('tray_only', anchors),
     30 * MB),
    ('exec to the first log line (ms)', med('first'), med('ready', anchors), 30),
    ('exec to the tray built (ms)', med('tray'), med('ready', anchors), 80),
    # No later than the bare web view.
    ('exec to the main page loaded (ms)', med('page'), med('page', anchors), med('page', anchors)),
    ('window reopened to its page loaded (ms)', med('reopen'), med('reopen', anchors), 300),
    ('window reopened within the grace, shown (ms)', med('warm'), med('reopen', anchors), 120),
    ('PSS with the main window open (MiB)', med('open'), med('open', anchors),
     0.8 * med('open', anchors)),
    (f'PSS {AFTER_CLOSE:.0f} s after the window closed (MiB)', med('closed'),
     med('closed', anchors), 1.5 * med('tray_only')),  # memory back to near a tray-only start
    # The private part alone (pages no other process maps): PSS shares the libraries' pages out
    # among every process mapping them, so on a machine running other WebKit programs it reads
    # lower than on a user's, and moves with what else runs. No aim of its own: the aim is the
    # PSS's.
    (f'USS {AFTER_CLOSE:.0f} s after the window closed (MiB)', med('closed_private'),
     med('closed_private', anchors), None),
    ('tray-only start: USS of the application (MiB)', med('tray_private'),
     med('tray_private', anchors), None),
    ('idle, window closed: wake-ups per minute', med('wakes'), med('wakes', anchors), None),
    ('idle, window closed: CPU %', med('cpu'), med('cpu', anchors), 0.0),
    ('idle, tray-only start: wake-ups per minute', med('tray_wakes'), None, None),
    ('idle, tray-only start: CPU %', med('tray_cpu'), None, 0.0),
]
print()
print('The anchor: a bare GTK 3 + WebKitGTK 4.1 window with a custom-scheme page; its tray-only, '
      'first-line and tray figures are those of the same program without WebKit (display open).')
print(f'{"figure":<46} {"dictora":>9} {"anchor":>9} {"ratio":>7} {"aim":>8}  met')
for name, mine, theirs, aim in table:
    ratio = f'{mine / theirs:.2f}' if theirs else '-'
    theirs = '-' if theirs is None else f'{theirs:.1f}'
    aim_text = '-' if aim is None else f'{aim:.1f}'
    met = '-' if aim is None else ('yes' if mine <= aim + 1e-9 else 'no')
    print(f'{name:<46} {mine:>9.1f} {theirs:>9} {ratio:>7} {aim_text:>8}  {met}')
for name, mine, theirs, aim in table:
    figures.record(name, mine, '', anchor=theirs, aim=aim)
if up:
    delta = up['after'] - up['before']
    print(f'{"PSS 10 s after " + str(uploads) + " uploads, tray (MiB)":<46} {up["after"]:>9.1f} '
          f'{"-":>9} {"-":>7} {up["before"] + 5 * MB:>8.1f}  {"yes" if delta <= 5 * MB else "no"}'
          f'   (before them {up["before"]:.1f}, {delta:+.1f}; {up["failed"]} failed)')
