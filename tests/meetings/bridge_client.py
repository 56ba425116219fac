"""A raw HTTP client for the extension bridge: writes exact bytes over TCP and reads the reply
until the bridge closes the connection."""

import socket
import time

from dictora_app import place_app_ports

# The bridge port of the applications this process starts (the test build takes it from the
# environment).
PORT = place_app_ports()


def exchange(data, port=PORT, half_close=True, limit=20.0):
    """Sends `data`, ends the sending side (unless half_close is False) and returns every byte
    the bridge sent before it closed."""
    with socket.create_connection(("127.0.0.1", port), timeout=limit) as s:
        s.sendall(data)
        if half_close:
            s.shutdown(socket.SHUT_WR)
        chunks = []
        while True:
            chunk = s.recv(65536)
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
               404: "Not Found", 413: "Payload Too Large", 500: "Internal Server Error"}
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


def wait_listening(port=PORT, limit=20.0):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return True
        except OSError:
            time.sleep(0.02)
    return False
