"""For the benchmarks that drive the real application's main window: WebKitWebDriver starts the
binary with --automation in a given HOME and holds one session on its page."""
import glob
import json
import os
import signal
import socket
import subprocess
import time
import urllib.request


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
    raise SystemExit(f'bench: timed out waiting for {what}')


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100 * (len(ordered) - 1))))]


def app_env(home, **extra):
    """The environment of an application in `home`: the desktop's, without its XDG folders, with
    the test socket in that HOME."""
    env = {k: v for k, v in os.environ.items()
           if not k.startswith('XDG_') or k == 'XDG_RUNTIME_DIR'}
    env.update(HOME=home, DICTORA_TEST_IPC=f'{home}/ipc.sock', **extra)
    return env


def has_render_node():
    return any(os.access(n, os.R_OK | os.W_OK) for n in glob.glob('/dev/dri/renderD*'))


def users_painting(env):
    """`env` with the page painted as a user of this machine sees it. Without a GPU the application
    paints without compositing, but not under an automation driver (whose screenshots wait for a
    composited frame), where Mesa's software rasteriser would make every frame several times
    dearer than a user's: the figures of a view would measure the driver's mode, not the view."""
    if has_render_node():
        return env
    return {**env, 'WEBKIT_DISABLE_COMPOSITING_MODE': '1'}


class Driver:
    """WebKitWebDriver and one session on the application; `close` ends both by PID. A session
    that takes no screenshots may pass `env` through users_painting."""

    def __init__(self, binary, env):
        self.port = free_port()
        self.base = f'http://127.0.0.1:{self.port}'
        self.session = None
        self.proc = subprocess.Popen(['WebKitWebDriver', f'--port={self.port}', '--host=127.0.0.1'],
                                     env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            wait_for(self._listening, what='WebKitWebDriver')
            caps = {'capabilities': {'alwaysMatch': {'webkitgtk:browserOptions': {
                'binary': binary, 'args': ['--automation']}}}}
            self.session = self.call('POST', '/session', caps)['sessionId']
            # A figure taken over hundreds of frames outlasts the default 30 s script limit.
            self.call('POST', f'/session/{self.session}/timeouts', {'script': 600_000})
        except BaseException:
            self.close()
            raise

    def _listening(self):
        try:
            socket.create_connection(('127.0.0.1', self.port), timeout=1).close()
            return True
        except OSError:
            return False

    def call(self, method, path, body=None, timeout=60):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={'Content-Type': 'application/json'})
        with urllib.request.urlopen(req, timeout=timeout) as r:
            return json.loads(r.read())['value']

    def run(self, body, args=(), timeout=120):
        """Runs an async function body in the page; its returned value."""
        script = ('const done = arguments[arguments.length - 1];'
                  '(async () => {' + body + '})().then(done, (e) => done({error: String(e)}));')
        return self.call('POST', f'/session/{self.session}/execute/async',
                         {'script': script, 'args': list(args)}, timeout)

    def load_api(self):
        """Waits for the main page and puts the api module, on the page's bridge, in window.__m
        (each page's script carries its own copy inside, out of reach)."""
        wait_for(lambda: self.run("return document.getElementById('appVersion').textContent;")
                 == 'v0.2.4', what='the main page')
        self.run(api_bundle() + 'window.__m = __m; return true;')

    def close(self):
        try:
            if self.session:
                self.call('DELETE', f'/session/{self.session}', timeout=10)
        except Exception:
            pass
        for pid in children(self.proc.pid):
            try:
                os.kill(pid, signal.SIGTERM)
            except OSError:
                pass
        self.proc.terminate()
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()


def api_bundle():
    """ui/src/api.ts bundled as a script that defines the global __m."""
    ui = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'ui')
    return subprocess.run(
        [os.path.join(ui, 'node_modules', '.bin', 'esbuild'), 'src/api.ts', '--bundle',
         '--format=iife', '--global-name=__m', '--target=es2022', '--log-level=warning'],
        cwd=ui, check=True, capture_output=True, text=True).stdout + ';'


def children(pid):
    try:
        with open(f'/proc/{pid}/task/{pid}/children') as f:
            return [int(k) for k in f.read().split()]
    except OSError:
        return []
