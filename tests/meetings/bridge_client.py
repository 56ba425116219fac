"""A raw HTTP client for the extension bridge: writes exact bytes over TCP and reads the reply
until the bridge closes the connection."""

import os
import shutil
import socket
import subprocess
import time

from dictora_app import PATIENCE, place_app_ports

# The bridge port of the applications this process starts (the test build takes it from the
# environment).
PORT = place_app_ports()


def exchange(data, port=PORT, half_close=True, limit=PATIENCE, cut_short=False):
    """Sends `data`, ends the sending side (unless half_close is False) and returns every byte
    the bridge sent before it closed. With cut_short, a bridge that answers and closes before it
    has taken all of `data` (past what it drains) only ends the sending: its reset is the end."""
    with socket.create_connection(("127.0.0.1", port), timeout=limit) as s:
        try:
            s.sendall(data)
            if half_close:
                s.shutdown(socket.SHUT_WR)
        except (BrokenPipeError, ConnectionResetError):
            if not cut_short:
                raise
        chunks = []
        while True:
            try:
                chunk = s.recv(65536)
            except ConnectionResetError:
                if not cut_short:
                    raise
                chunk = b""
            if not chunk:
                return b"".join(chunks)
            chunks.append(chunk)


def request(method, target, headers=(), body=b"", **kwargs):
    """One request with the given header lines (a Content-Length is added for a body)."""
    lines = [f"{method} {target} HTTP/1.1"] + list(headers)
    if body:
        lines.append(f"Content-Length: {len(body)}")
    head = "\r\n".join(lines).encode() + b"\r\n\r\n"
    return exchange(head + body, **kwargs)


def reply(status, body, origin=None):
    """The exact bytes of a bridge reply."""
    reasons = {200: "OK", 204: "No Content", 400: "Bad Request", 403: "Forbidden",
               404: "Not Found", 413: "Payload Too Large",
               431: "Request Header Fields Too Large", 500: "Internal Server Error",
               501: "Not Implemented", 507: "Insufficient Storage"}
    body = body.encode() if isinstance(body, str) else body
    out = f"HTTP/1.1 {status} {reasons[status]}\r\n"
    if origin is not None:
        out += (f"Access-Control-Allow-Origin: {origin}\r\n"
                "Access-Control-Allow-Methods: GET, POST, OPTIONS\r\n"
                "Access-Control-Allow-Headers: content-type\r\n"
                "Access-Control-Allow-Private-Network: true\r\n"
                "Vary: Origin\r\n")
    out += f"Content-Type: application/json\r\nContent-Length: {len(body)}\r\n"
    out += "Connection: close\r\n\r\n"
    return out.encode() + body


def wait_listening(port=PORT, limit=PATIENCE):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return True
        except OSError:
            time.sleep(0.02)
    return False


OTHER_UID = 65534  # nobody

# Run as another user: connects, sends standard input, prints the uid it ran as on standard error
# and what came back on standard output (a reset counts as the end).
_OTHER_CLIENT = """
import os, socket, sys
sys.stderr.write(str(os.getuid()))
data = sys.stdin.buffer.read()
got = b""
try:
    with socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=20) as s:
        s.sendall(data)
        s.shutdown(socket.SHUT_WR)
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            got += chunk
except OSError:
    pass
sys.stdout.buffer.write(got)
"""


class OtherUserUnavailable(AssertionError):
    """This check needs a client of another user and cannot have one."""


def _as_other_user(uid, script, *args):
    """The command that runs the Python `script` as user `uid`. Raises OtherUserUnavailable,
    saying why, when no such process can be started."""
    if os.geteuid() != 0:
        raise OtherUserUnavailable(
            f"acting as uid {uid} needs root to run setpriv; this test runs as uid {os.geteuid()}")
    if shutil.which("setpriv") is None:
        raise OtherUserUnavailable("setpriv (util-linux) is not installed")
    return ["setpriv", f"--reuid={uid}", f"--regid={uid}", "--clear-groups",
            "/usr/bin/python3", "-c", script] + [str(a) for a in args]


def exchange_as_other_user(data, port=PORT, uid=OTHER_UID):
    """Sends `data` from a process of user `uid` and returns every byte it received."""
    proc = subprocess.run(_as_other_user(uid, _OTHER_CLIENT, port),
                          input=data, capture_output=True, timeout=60, cwd="/")
    ran_as = proc.stderr.decode(errors="replace")
    if proc.returncode != 0 or not ran_as.startswith(str(uid)):
        raise OtherUserUnavailable(f"the client did not run as uid {uid}: status "
                                   f"{proc.returncode}, {ran_as[-2000:]}")
    return proc.stdout


# Run as another user: listens on the port, prints its uid once it does, and holds the port
# until its standard input ends.
_OTHER_HOLDER = """
import os, socket, sys
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1])))
s.listen(16)
sys.stdout.write(str(os.getuid()) + "\\n")
sys.stdout.flush()
sys.stdin.read()
"""


class PortHolder:
    """A process of user `uid` listening on `port` of 127.0.0.1 until close()."""

    def __init__(self, port=PORT, uid=OTHER_UID):
        self.proc = subprocess.Popen(_as_other_user(uid, _OTHER_HOLDER, port),
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, cwd="/")
        ran_as = self.proc.stdout.readline().decode(errors="replace").strip()
        if ran_as != str(uid):
            self.close()
            raise OtherUserUnavailable(f"the holder did not listen as uid {uid}: "
                                       f"{self.proc.stderr.read().decode(errors='replace')}")

    def close(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            self.proc.wait(60)
        for stream in (self.proc.stdout, self.proc.stderr):
            stream.close()
