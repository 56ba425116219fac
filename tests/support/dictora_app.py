"""Driving the real dictora binary from a Python test: a temporary HOME, the process with its
captured outputs, and a client of its test socket (DICTORA_TEST_IPC) that keeps the events it
receives. Waits poll with a generous limit, so a hung application fails the test instead of
hanging it; nothing is timed."""

import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time

# As long as the C++ suites wait (kPatience): a two-core machine running the suites side by side
# can take most of it to start the binary or answer.
PATIENCE = 45.0


def free_loopback_ports(count):
    """`count` distinct loopback ports nobody listens on (each bound with port 0, so the system
    picks it, all held until the last is picked, then let go)."""
    held = []
    try:
        for _ in range(count):
            s = socket.socket()
            held.append(s)
            s.bind(("127.0.0.1", 0))
        return [s.getsockname()[1] for s in held]
    finally:
        for s in held:
            s.close()


def place_app_ports():
    """Gives every application this process starts a bridge port and sign-in callback ports of
    its own (DICTORA_TEST_BRIDGE_PORT, DICTORA_TEST_OAUTH_PORTS), so that suites running side by
    side never meet on one; values already in the environment are kept. Returns the bridge's."""
    if not os.environ.get("DICTORA_TEST_BRIDGE_PORT"):
        os.environ["DICTORA_TEST_BRIDGE_PORT"] = str(free_loopback_ports(1)[0])
    if not os.environ.get("DICTORA_TEST_OAUTH_PORTS"):
        os.environ["DICTORA_TEST_OAUTH_PORTS"] = ",".join(map(str, free_loopback_ports(4)))
    return int(os.environ["DICTORA_TEST_BRIDGE_PORT"])


def build_dir():
    return os.environ.get("DICTORA_BUILD_DIR", os.path.join(os.getcwd(), "build", "test"))


def eventually(done, limit=PATIENCE):
    end = time.monotonic() + limit
    while not done():
        if time.monotonic() >= end:
            return done()
        time.sleep(0.01)
    return True


class App:
    """One run of the binary in a fresh temporary HOME (removed by close())."""

    def __init__(self, env=None, home=None):
        self.home = home or tempfile.mkdtemp(prefix="dictora-home.")
        self.socket_path = os.path.join(self.home, "ipc.sock")
        place_app_ports()
        full = {k: v for k, v in os.environ.items()
                if not k.startswith("XDG_") or k == "XDG_RUNTIME_DIR"}
        for name in ("DICTORA_RESTARTED", "DICTORA_LOG"):
            full.pop(name, None)
        full["HOME"] = self.home
        full["DICTORA_TEST_IPC"] = self.socket_path
        for k, v in (env or {}).items():
            if v is None:
                full.pop(k, None)
            else:
                full[k] = v
        self._out = open(os.path.join(self.home, "stdout.txt"), "wb")
        self._err = open(os.path.join(self.home, "stderr.txt"), "wb")
        self.proc = subprocess.Popen([os.path.join(build_dir(), "app", "dictora")], env=full,
                                     stdin=subprocess.DEVNULL, stdout=self._out,
                                     stderr=self._err)
        if not eventually(lambda: os.path.exists(self.socket_path) or self.proc.poll() is not None):
            raise RuntimeError("the test socket never appeared")
        try:
            self.ipc = Ipc(self.socket_path)
        except RuntimeError as e:
            raise RuntimeError(f"{e}; the binary's exit status: {self.proc.poll()}; "
                               f"its standard error:\n{self.stderr_text()[-4000:]}") from None

    @property
    def data_dir(self):
        return os.path.join(self.home, ".local", "share", "com.quorbin.app")

    @property
    def settings_path(self):
        return os.path.join(self.data_dir, "settings.json")

    def meetings_dir(self, account="signed-out"):
        return os.path.join(self.data_dir, "accounts", account, "meetings")

    def log_text(self):
        folder = os.path.join(self.home, ".local", "state", "com.quorbin.app", "logs")
        text = ""
        for name in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
            with open(os.path.join(folder, name), encoding="utf-8", errors="replace") as f:
                text += f.read()
        return text

    def stderr_text(self):
        with open(os.path.join(self.home, "stderr.txt"), encoding="utf-8",
                  errors="replace") as f:
            return f.read()

    def close(self):
        self.ipc.close()
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGKILL)
            self.proc.wait()
        self._out.close()
        self._err.close()
        shutil.rmtree(self.home, ignore_errors=True)


class Ipc:
    """A client of the test socket; events arriving between answers are kept in order."""

    def __init__(self, path):
        self._sock = None
        # Generous: a loaded machine can take long to start the binary; success returns at once.
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline:
            try:
                s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                s.connect(path)
                self._sock = s
                break
            except OSError:
                s.close()
                time.sleep(0.01)
        if self._sock is None:
            raise RuntimeError("cannot connect to the test socket")
        self._lock = threading.Condition()
        self._answers = {}
        self.events = []
        self._next = 1
        self._closed = False
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        buffer = b""
        while True:
            try:
                chunk = self._sock.recv(65536)
            except OSError:
                chunk = b""
            if not chunk:
                with self._lock:
                    self._closed = True
                    self._lock.notify_all()
                return
            buffer += chunk
            while b"\n" in buffer:
                line, buffer = buffer.split(b"\n", 1)
                message = json.loads(line)
                with self._lock:
                    if "event" in message:
                        self.events.append(message)
                    else:
                        self._answers[message.get("id")] = message
                    self._lock.notify_all()

    def request(self, message, limit=PATIENCE):
        with self._lock:
            ident = self._next
            self._next += 1
        message = dict(message, id=ident)
        self._sock.sendall(json.dumps(message).encode() + b"\n")
        with self._lock:
            self._lock.wait_for(lambda: ident in self._answers or self._closed, limit)
            return self._answers.pop(ident, None)

    def ok(self, cmd, args=None, limit=PATIENCE):
        answer = self.request({"cmd": cmd, "args": args or {}}, limit)
        if answer is None or "ok" not in answer:
            raise AssertionError(f"{cmd}: {answer}")
        return answer["ok"]

    def err(self, cmd, args=None):
        answer = self.request({"cmd": cmd, "args": args or {}})
        if answer is None or "err" not in answer:
            raise AssertionError(f"{cmd}: {answer}")
        return answer["err"]

    def windows(self):
        return self.request({"windows": True})["ok"]

    def close_window(self, label):
        return self.request({"close": label})

    def event_count(self):
        with self._lock:
            return len(self.events)

    def wait_event(self, name, after=0, limit=PATIENCE):
        """The first event `name` among those received after the first `after`; None if none came."""
        def find():
            for e in self.events[after:]:
                if e["event"] == name:
                    return e
            return None
        with self._lock:
            self._lock.wait_for(lambda: find() is not None, limit)
            return find()

    def close(self):
        try:
            self._sock.close()
        except OSError:
            pass
