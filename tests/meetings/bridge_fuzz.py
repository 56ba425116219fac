"""A bounded fuzz run of the extension bridge through the real binary: malformed heads and
bodies (random bytes, over-long lines, bytes that are not UTF-8, odd Content-Lengths), each on a
fresh connection; afterwards the bridge still answers /status. Bounded in count and in time so
that a slow machine ends early rather than late."""

import os
import random
import socket
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
sys.path.insert(0, os.path.dirname(__file__))

from bridge_client import PORT, exchange, reply, wait_listening  # noqa: E402
from dictora_app import App  # noqa: E402

CASES = int(os.environ.get("DICTORA_FUZZ_CASES", "3000"))
SECONDS = float(os.environ.get("DICTORA_FUZZ_SECONDS", "60"))
SEED = int(os.environ.get("DICTORA_FUZZ_SEED", "43917"))

METHODS = [b"GET", b"POST", b"OPTIONS", b"get", b"HEAD", b"", b"\xff\xfe", b"G\x00T"]
PATHS = [b"/status", b"/meetings", b"/meeting?id=", b"/meeting?id=../x", b"/settings-lite",
         b"/captions", b"/meeting-state", b"/", b"*", b"/status?" + b"&" * 300]
HEADERS = [b"Origin: chrome-extension://x", b"Origin: https://evil.example", b"Origin:",
           b"Host: localhost:%d" % PORT, b"Host: evil:%d" % PORT, b"Content-Length: 99999999999999999999",
           b"Content-Length: +3", b"Content-Length: -5", b"Content-Length: 3 3",
           b"Content-Length: 1048577", b"content-length:0", b"X: \xc3\x28", b"X: \xed\xa0\x80"]
BODIES = [b"{}", b'{"in_call":false}', b'{"events":[{"id":"a"}]}',
          b'{"auto_record_meetings":null}', b"[" * 5000, b'{"a":' * 2000, b"\xff" * 64, b"null"]


def random_case(rng):
    kind = rng.randrange(4)
    if kind == 0:
        return bytes(rng.randrange(256) for _ in range(rng.randrange(1, 600)))
    if kind == 1:
        return rng.choice(METHODS) + b" " + b"/" + b"a" * rng.choice([10, 8190, 8191, 8192, 20000])
    lines = [rng.choice(METHODS) + b" " + rng.choice(PATHS) + b" HTTP/1.1"]
    lines += [rng.choice(HEADERS) for _ in range(rng.randrange(4))]
    body = rng.choice(BODIES)
    if kind == 2:
        lines.append(b"Content-Length: " + str(len(body) + rng.choice([-2, 0, 0, 3])).encode())
    head = b"\r\n".join(lines) + rng.choice([b"\r\n\r\n", b"\n\n", b"\r\n", b""])
    return head + body


class Fuzz(unittest.TestCase):
    def test_bridge_survives(self):
        app = App()
        try:
            self.assertTrue(wait_listening(), app.stderr_text())
            rng = random.Random(SEED)
            end = time.monotonic() + SECONDS
            sent = 0
            while sent < CASES and time.monotonic() < end:
                data = random_case(rng)
                try:
                    answer = exchange(data, limit=10)
                except OSError:
                    answer = b""
                if answer:
                    self.assertTrue(answer.startswith(b"HTTP/1.1 "), (data[:200], answer[:200]))
                sent += 1
            self.assertGreater(sent, 0)
            status = b'{"app":"dictora","meeting_active":false,"auto_record":true}'
            self.assertEqual(exchange(b"GET /status HTTP/1.1\r\n\r\n"), reply(200, status))
            self.assertIsNone(app.proc.poll())
            print(f"{sent} malformed requests sent", file=sys.stderr)
        finally:
            app.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
