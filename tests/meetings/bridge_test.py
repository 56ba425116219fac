"""The browser-extension bridge through the real binary: exact request bytes over raw TCP on
the bridge's loopback port (43917 in a release; a free one here, handed to the test build) and the
exact reply bytes, the Origin and Host rules, the body limit, every route and its errors, the
settings writes, a silent client and a taken port."""

import glob
import json
import os
import socket
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
sys.path.insert(0, os.path.dirname(__file__))

from bridge_client import (OTHER_UID, PORT, PortHolder, exchange,  # noqa: E402
                           exchange_as_other_user, reply, request, wait_listening)
from dictora_app import App, eventually  # noqa: E402

EXT = "chrome-extension://abcdefghijklmnop"


def compact(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


def status_body(active=False, auto=True):
    return compact({"app": "dictora", "meeting_active": active, "auto_record": auto})


def meeting_record(ident, started, title):
    return {"id": ident, "started_at_ms": started, "duration_ms": 61000, "language": "en",
            "segments": [{"t_ms": 0, "speaker": "you", "text": "Hello"},
                         {"t_ms": 20000, "speaker": "s1", "text": "Hi"}],
            "speaker_names": {},
            "notes": {"title": title, "tldr": "Short.", "summary": "", "key_topics": [],
                      "action_items": ["You: call"]},
            "notes_error": None}


def nested(depth):
    return b'{"events":[' + b"[" * (depth - 2) + b"]" * (depth - 2) + b"]}"


# Caption bodies that are refused whole, while a meeting records or not.
BAD_CAPTION_BODIES = [
    ("garbage", b"{not json"),
    ("empty", b""),
    ("trailing bytes", b'{"events":[]} x'),
    ("not an object", b"[]"),
    ("events not a list", b'{"events":{}}'),
    ("a caption without text", b'{"events":[{"id":"c1","ts":1,"name":"Ann"}]}'),
    ("not UTF-8", b'{"events":[{"id":"c1","ts":1,"name":"Ann","text":"\xff"}]}'),
    ("a lone surrogate escape", b'{"events":[{"id":"c1","ts":1,"name":"Ann","text":"\\ud800"}]}'),
    ("nested past the limit", nested(129)),
    ("nested far past the limit", nested(100000)),
    ("a good caption, then trailing bytes",
     b'{"events":[{"id":"c9","ts":1,"name":"Eve","text":"not kept"}]} x'),
    ("a good caption beside a bad one",
     b'{"events":[{"id":"c9","ts":1,"name":"Eve","text":"not kept"},{"id":"c8"}]}'),
    ("a good caption in a body not UTF-8",
     b'{"events":[{"id":"c9","ts":1,"name":"Eve","text":"not kept"}],"x":"\xc0\xaf"}'),
]


class Bridge(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.app = App()
        assert wait_listening(), cls.app.stderr_text()

    @classmethod
    def tearDownClass(cls):
        cls.app.close()

    def setUp(self):
        for path in glob.glob(self.app.settings_path + "*"):
            os.remove(path)

    def write_settings(self, text):
        os.makedirs(os.path.dirname(self.app.settings_path), exist_ok=True)
        with open(self.app.settings_path, "w", encoding="utf-8") as f:
            f.write(text)

    def settings_file(self):
        with open(self.app.settings_path, encoding="utf-8") as f:
            return json.load(f)

    def get(self, target, headers=()):
        return request("GET", target, headers)

    def post(self, target, body, headers=()):
        return request("POST", target, headers, body)

    # ---- the reply bytes and the Origin rule ----

    def test_status_reply_bytes(self):
        self.assertEqual(self.get("/status"), reply(200, status_body()))
        self.assertEqual(self.get("/status?x=1&y"), reply(200, status_body()))

    def test_origins(self):
        cases = [
            ("no Origin", None, reply(200, status_body())),
            ("extension, upper case", "Origin: Chrome-Extension://ABCdef",
             reply(200, status_body(), origin="chrome-extension://abcdef")),
            ("firefox extension", "Origin: moz-extension://1234-abcd",
             reply(200, status_body(), origin="moz-extension://1234-abcd")),
            ("web page", "Origin: https://example.com",
             reply(403, '{"error":"forbidden origin"}')),
            ("null", "Origin: null", reply(403, '{"error":"forbidden origin"}')),
            ("empty", "Origin:", reply(403, '{"error":"forbidden origin"}')),
            ("a second line is refused", f"Origin: https://example.com\r\nOrigin: {EXT}",
             reply(400, '{"error":"bad request"}')),
        ]
        for name, header, expected in cases:
            with self.subTest(name):
                self.assertEqual(self.get("/status", [header] if header else []), expected)

    def test_preflight(self):
        self.assertEqual(request("OPTIONS", "/captions", [f"Origin: {EXT}"]),
                         reply(204, "", origin=EXT))
        self.assertEqual(request("OPTIONS", "/anything", ["Origin: https://example.com"]),
                         reply(403, '{"error":"forbidden origin"}'))
        self.assertEqual(request("OPTIONS", "/anything"), reply(204, ""))

    def test_host(self):
        ok = reply(200, status_body(), origin=EXT)
        refused = reply(403, '{"error":"forbidden origin"}')
        cases = [
            ("loopback address", f"Host: 127.0.0.1:{PORT}", ok),
            ("localhost", f"Host: localhost:{PORT}", ok),
            ("upper case", f"HOST: LocalHost:{PORT}", ok),
            ("no port", "Host: 127.0.0.1", refused),
            ("another port", "Host: localhost:8080", refused),
            ("another port's number", f"Host: localhost:{PORT + 1}", refused),
            ("rebound name", f"Host: attacker.example:{PORT}", refused),
            ("empty", "Host:", refused),
        ]
        for name, header, expected in cases:
            with self.subTest(name):
                self.assertEqual(self.get("/status", [header, f"Origin: {EXT}"]), expected)
        with self.subTest("no Host line"):
            self.assertEqual(self.get("/status", [f"Origin: {EXT}"]), ok)

    def test_refusal_with_unread_body_reaches_the_client(self):
        body = b"x" * 300000
        head = (f"POST /captions HTTP/1.1\r\nHost: evil.example:{PORT}\r\n".encode() +
                b"Content-Length: 300000\r\n\r\n")
        self.assertEqual(exchange(head + body, half_close=False),
                         reply(403, '{"error":"forbidden origin"}'))

    # ---- the head and the body limit ----

    def test_content_length_and_framing(self):
        captions = compact({"events": []}).encode()
        limit = 1048576
        idle = reply(200, '{"meeting_active":false}')
        bad = reply(400, '{"error":"bad request"}')
        chunked = reply(501, '{"error":"transfer encoding not supported"}')
        cases = [
            ("the limit", ["Content-Length: %d" % limit], captions.ljust(limit, b" "), idle),
            ("above the limit", [f"Content-Length: {limit + 1}"], b"x" * (limit + 1),
             reply(413, '{"error":"too large"}')),
            ("not a number", ["Content-Length: abc"], b"", bad),
            ("negative", ["Content-Length: -1"], b"", bad),
            ("a plus sign", ["Content-Length: +2"], b"{}", bad),
            ("a list", ["Content-Length: 2, 2"], b"{}", bad),
            ("overflowing", ["Content-Length: 99999999999999999999999"], b"", bad),
            ("doubled", ["Content-Length: 2", "Content-Length: 2"], b"{}", bad),
            ("chunked", ["Transfer-Encoding: chunked"], b"2\r\n{}\r\n0\r\n\r\n", chunked),
            ("a large chunked body", ["Transfer-Encoding: chunked"],
             b"500000\r\n" + b"x" * 0x500000 + b"\r\n0\r\n\r\n", chunked),
            ("chunked beside a length", ["Content-Length: 2", "Transfer-Encoding: chunked"], b"{}",
             chunked),
            ("any coding", ["Transfer-Encoding: identity"], b"{}", chunked),
        ]
        for name, headers, body, expected in cases:
            with self.subTest(name):
                head = "".join(h + "\r\n" for h in headers)
                data = f"POST /captions HTTP/1.1\r\n{head}\r\n".encode() + body
                # Past the 4 MB the bridge drains after its answer, it closes on the sender.
                self.assertEqual(exchange(data, half_close=False, cut_short=len(body) > 4 << 20),
                                 expected)

    def test_methods_and_paths(self):
        not_found = reply(404, '{"error":"not found"}')
        for method, target in [("get", "/status"), ("HEAD", "/status"), ("GET", "/nothing"),
                               ("POST", "/status"), ("PUT", "/captions"), ("GET", "/captions"),
                               ("GET", "status"), ("GET", "/status/")]:
            with self.subTest(f"{method} {target}"):
                self.assertEqual(request(method, target), not_found)

    def test_head_forms(self):
        cases = [
            ("line feeds only", b"GET /status HTTP/1.1\nOrigin: " + EXT.encode() + b"\n\n",
             reply(200, status_body(), origin=EXT)),
            ("runs of white space", b"GET \t /status   HTTP/1.1\r\n\r\n", reply(200, status_body())),
            ("no version", b"GET /status\r\n\r\n", reply(200, status_body())),
            ("nothing at all", b"", reply(404, '{"error":"not found"}')),
            ("an over-long header line is refused whole", b"GET /status HTTP/1.1\r\nX-Long: " +
             b"a" * 20000 + b"\r\n\r\n", reply(431, '{"error":"header too large"}')),
        ]
        for name, data, expected in cases:
            with self.subTest(name):
                self.assertEqual(exchange(data), expected)
        for name, data in [("a field", b"GET /status HTTP/1.1\r\nX: \xff\xfe\r\n\r\n"),
                           ("the request line", b"GET /status\xc3( HTTP/1.1\r\n\r\n"),
                           ("a field name", b"GET /status HTTP/1.1\r\nX\xe2\x82: 1\r\n\r\n")]:
            with self.subTest(f"{name} that is not UTF-8 is refused"):
                # Half-open: the reply and the close come from the bridge, not from our end.
                self.assertEqual(exchange(data, half_close=False),
                                 reply(400, '{"error":"bad request"}'))
        with self.subTest("a short body gets no reply"):
            self.assertEqual(exchange(b"POST /captions HTTP/1.1\r\nContent-Length: 10\r\n\r\n{}"),
                             b"")
        self.assertTrue(eventually(
            lambda: " DEBUG quorbin::bridge: meet bridge request failed e=" in self.app.log_text()))

    def test_split_cookie_line_is_refused_whole(self):
        # A web page's own cookie, sized so that a reader cutting lines at 8192 bytes would find
        # an extension's Origin and our Host in its pieces, after the page's own Host and Origin.
        ours = f"Host: 127.0.0.1:{PORT}"
        start = "Cookie: a="
        first = start + "x" * (8192 - len(start))
        origin = f"Origin: {EXT};"
        second = origin + "y" * (8192 - len(origin))
        head = (f"GET /meetings HTTP/1.1\r\nHost: evil.example:{PORT}\r\n"
                f"Origin: http://evil.example:{PORT}\r\n{first}{second}{ours}\r\n\r\n")
        self.assertEqual(exchange(head.encode()), reply(431, '{"error":"header too large"}'))
        with self.subTest("the same cookie alone"):
            head = f"GET /meetings HTTP/1.1\r\n{first}{second}{ours}\r\n\r\n"
            self.assertEqual(exchange(head.encode()), reply(431, '{"error":"header too large"}'))
        with self.subTest("a request line past the limit"):
            self.assertEqual(exchange(b"GET /status?" + b"a" * 8192 + b" HTTP/1.1\r\n\r\n"),
                             reply(431, '{"error":"header too large"}'))

    def test_second_host_origin_or_length_is_refused(self):
        bad = reply(400, '{"error":"bad request"}')
        cases = [
            ("a foreign Host, then ours", [f"Host: evil.example:{PORT}", f"Host: 127.0.0.1:{PORT}"]),
            ("ours, then a foreign one", [f"Host: 127.0.0.1:{PORT}", f"Host: evil.example:{PORT}"]),
            ("the same Host twice", [f"Host: 127.0.0.1:{PORT}", f"host: 127.0.0.1:{PORT}"]),
            ("a page's Origin, then the extension's", ["Origin: https://evil.example",
                                                       f"Origin: {EXT}"]),
            ("two lengths", ["Content-Length: 0", "Content-Length: 0"]),
        ]
        for name, headers in cases:
            with self.subTest(name):
                self.assertEqual(self.get("/meetings", headers), bad)

    def test_tricklers_hold_nobody_and_get_5_seconds_for_their_head(self):
        tricklers = [socket.create_connection(("127.0.0.1", PORT), timeout=30) for _ in range(20)]
        stop = threading.Event()
        ended = {}

        def trickle(i, s):
            # One byte every 3 s of a head that never ends; the bridge closes without a word.
            for byte in b"GET /status HTTP/1.1\r\nX-Slow: " + b"a" * 100:
                try:
                    s.sendall(bytes([byte]))
                except OSError:
                    break
                s.settimeout(3)
                try:
                    got = s.recv(100)
                    ended[i] = got
                    return
                except socket.timeout:
                    pass
                except OSError:
                    ended[i] = b""
                    return
                if stop.is_set():
                    return

        threads = [threading.Thread(target=trickle, args=(i, s)) for i, s in enumerate(tricklers)]
        try:
            for t in threads:
                t.start()
            # Every trickler is connected and sending; an honest client is answered beside them.
            self.assertEqual(self.get("/status"), reply(200, status_body()))
            self.assertEqual(ended, {}, "a trickler was answered or closed before /status")
            # No head came whole within 5 s of its accept: each is closed unanswered.
            for t in threads:
                t.join(60)
            self.assertEqual(ended, {i: b"" for i in range(20)})
        finally:
            stop.set()
            for t in threads:
                t.join(60)
            for s in tricklers:
                s.close()

    def test_another_user_is_closed_unanswered(self):
        mark = len(self.app.log_text())
        self.write_settings('{"auto_record_meetings":true}')
        cases = [
            ("the meetings", b"GET /meetings HTTP/1.1\r\n\r\n"),
            ("a settings change", b"POST /settings-lite HTTP/1.1\r\nContent-Length: 32\r\n\r\n"
                                  b'{"auto_record_meetings":false}  '),
        ]
        for name, data in cases:
            with self.subTest(name):
                self.assertEqual(exchange_as_other_user(data), b"")
        self.assertEqual(self.settings_file()["auto_record_meetings"], True)
        warning = f" WARN quorbin::bridge: closed a connection of another user uid={OTHER_UID}"
        self.assertTrue(eventually(lambda: self.app.log_text()[mark:].count(warning) == 2),
                        self.app.log_text()[mark:])
        refusals = [line for line in self.app.log_text()[mark:].splitlines()
                    if "another user" in line]
        self.assertEqual(len(refusals), 2, refusals)  # one line per connection
        # Our own user is still served.
        self.assertEqual(self.get("/status"), reply(200, status_body()))

    # ---- the routes ----

    def test_meetings(self):
        folder = self.app.meetings_dir()
        os.makedirs(folder, exist_ok=True)
        for ident, started, title in [("m-older", 1765000000000, "Older"),
                                      ("m-newer", 1766000000000, "Newer café")]:
            with open(os.path.join(folder, ident + ".json"), "w", encoding="utf-8") as f:
                json.dump(meeting_record(ident, started, title), f, indent=2)
        listed = self.app.ipc.ok("cmd_list_meetings")
        self.assertEqual([m["id"] for m in listed], ["m-newer", "m-older"])
        self.assertEqual(self.get("/meetings"), reply(200, compact(listed)))

        stored = self.app.ipc.ok("cmd_get_meeting", {"id": "m-newer"})
        # The page's notice of a meeting held only in memory is the page's alone.
        self.assertIsNone(stored.pop("not_saved"))
        found = reply(200, compact(stored))
        not_found = reply(404, '{"error":"not found"}')
        cases = [("id", "/meeting?id=m-newer", found),
                 ("id after another part", "/meeting?foo=1&id=m-newer", found),
                 ("first id part wins", "/meeting?id=m-newer&id=m-older", found),
                 ("no query", "/meeting", not_found),
                 ("empty id", "/meeting?id=", not_found),
                 ("no id part", "/meeting?foo=m-newer", not_found),
                 ("unknown id", "/meeting?id=m-none", not_found),
                 ("65 characters", "/meeting?id=" + "a" * 65, not_found),
                 ("a slash", "/meeting?id=../m-newer", not_found),
                 ("a dot", "/meeting?id=m.newer", not_found),
                 ("percent-encoded, taken verbatim", "/meeting?id=m%2Dnewer", not_found)]
        for name, target, expected in cases:
            with self.subTest(name):
                self.assertEqual(self.get(target), expected)

    def test_captions_while_idle(self):
        body = compact({"events": [{"id": "c1", "ts": 1, "name": "Ann", "text": "Hi"}]}).encode()
        self.assertEqual(self.post("/captions", body, [f"Origin: {EXT}"]),
                         reply(200, '{"meeting_active":false}', origin=EXT))
        for name, data in BAD_CAPTION_BODIES:
            with self.subTest(name):
                self.assertEqual(self.post("/captions", data, [f"Origin: {EXT}"]),
                                 reply(400, '{"error":"bad body"}', origin=EXT))

    def test_meeting_state_start_repeat_and_stop_with_captions(self):
        ipc = self.app.ipc
        mark = ipc.event_count()

        def statuses():
            return [e["payload"] for e in ipc.events[mark:] if e["event"] == "meeting-status"]

        joined = reply(200, '{"meeting_active":true,"auto_record":true}', origin=EXT)
        self.assertEqual(self.post("/meeting-state", b'{"in_call":true}', [f"Origin: {EXT}"]),
                         joined)
        self.assertTrue(ipc.ok("cmd_meeting_active"))
        self.assertTrue(eventually(lambda: "recording" in statuses()), statuses())
        # Joined again: the recording goes on, nothing new starts.
        self.assertEqual(self.post("/meeting-state", b'{"in_call":true}', [f"Origin: {EXT}"]),
                         joined)
        self.assertEqual(self.get("/status"), reply(200, status_body(active=True)))

        # Captions reach the recording in progress; a repeated id updates its caption.
        now = int(time.time() * 1000)
        first = [{"id": "c1", "ts": now + 1000, "name": "Ann", "text": "Hello all"},
                 {"id": "c2", "ts": now + 2000, "name": "You", "text": "Hi An"},
                 {"id": "c3", "ts": now + 3000, "name": "Bob", "text": "Shall we start?"}]
        again = [{"id": "c2", "ts": now + 2500, "name": "You", "text": "Hi Ann"}]
        for batch in (first, again):
            self.assertEqual(self.post("/captions", compact({"events": batch}).encode(),
                                       [f"Origin: {EXT}"]),
                             reply(200, '{"meeting_active":true}', origin=EXT))
        # A batch that cannot be read whole is refused and none of it is kept.
        for name, data in BAD_CAPTION_BODIES:
            with self.subTest(name):
                self.assertEqual(self.post("/captions", data, [f"Origin: {EXT}"]),
                                 reply(400, '{"error":"bad body"}', origin=EXT))

        left = reply(200, '{"meeting_active":false,"auto_record":true}')
        self.assertEqual(self.post("/meeting-state", b'{"in_call":false}'), left)
        self.assertFalse(ipc.ok("cmd_meeting_active"))
        self.assertTrue(eventually(lambda: "stopped" in statuses(), 60), statuses())
        lines = statuses()
        ended = lines.index("meeting ended — finishing up and writing notes")
        self.assertLess(lines.index("recording"), ended)
        self.assertEqual(lines[-1], "stopped")
        self.assertEqual(self.post("/meeting-state", b'{"in_call":false}'), left)

        # The captions became the transcript of the saved meeting (signed out: no notes).
        done = ipc.wait_event("meeting-done", mark)
        self.assertIsNotNone(done)
        try:
            meeting = ipc.ok("cmd_get_meeting", {"id": done["payload"]})
            self.assertEqual([(s["speaker"], s["text"]) for s in meeting["segments"]],
                             [("Ann", "Hello all"), ("you", "Hi Ann"), ("Bob", "Shall we start?")])
            self.assertIsNotNone(meeting["notes_error"])
        finally:
            ipc.ok("cmd_delete_meeting", {"id": done["payload"]})

        log = self.app.log_text
        self.assertTrue(eventually(lambda: "auto-stopping recording" in log()))
        self.assertEqual(log().count("INFO quorbin::bridge: extension reports Meet call joined; "
                                     "auto-starting recording"), 1)
        self.assertEqual(log().count("INFO quorbin::bridge: extension reports Meet call left; "
                                     "auto-stopping recording"), 1)
        self.assertNotIn("auto-start failed", log())

    def test_meeting_state_bodies(self):
        bad = reply(400, '{"error":"bad body"}')
        for name, body in [("empty object", b"{}"), ("a string", b'{"in_call":"true"}'),
                           ("null", b'{"in_call":null}'), ("empty", b""),
                           ("twice", b'{"in_call":true,"in_call":false}'),
                           ("trailing text", b'{"in_call":false} x'), ("an array", b"[true]"),
                           ("not UTF-8", b'{"in_call":false,"x":"\xff"}'),
                           ("nested past the limit",
                            b'{"in_call":false,"x":' + b"[" * 128 + b"]" * 128 + b"}")]:
            with self.subTest(name):
                self.assertEqual(self.post("/meeting-state", body), bad)
        with self.subTest("left a call while idle"):
            self.assertEqual(self.post("/meeting-state", b'{"in_call":false,"other":1}'),
                             reply(200, '{"meeting_active":false,"auto_record":true}'))

    def test_settings_lite(self):
        self.assertEqual(self.get("/settings-lite"),
                         reply(200, '{"auto_record_meetings":true,"language":"en"}'))
        self.assertEqual(self.post("/settings-lite", b'{"auto_record_meetings":false}'),
                         reply(200, '{"ok":true}'))
        self.assertFalse(self.settings_file()["auto_record_meetings"])
        self.assertEqual(self.get("/settings-lite"),
                         reply(200, '{"auto_record_meetings":false,"language":"en"}'))
        self.assertEqual(self.get("/status"), reply(200, status_body(auto=False)))
        self.assertEqual(self.post("/meeting-state", b'{"in_call":true}'),
                         reply(200, '{"meeting_active":false,"auto_record":false}'))
        before = self.settings_file()
        for name, body in [("null", b'{"auto_record_meetings":null}'), ("empty object", b"{}")]:
            with self.subTest(name):
                self.assertEqual(self.post("/settings-lite", body), reply(200, '{"ok":true}'))
                self.assertEqual(self.settings_file(), before)
        bad = reply(400, '{"error":"bad body"}')
        for name, body in [("empty", b""), ("a string", b'{"auto_record_meetings":"no"}'),
                           ("not an object", b"true"),
                           ("not UTF-8", b'{"auto_record_meetings":true,"x":"\xff"}'),
                           ("nested past the limit",
                            b'{"auto_record_meetings":true,"x":' + b"[" * 128 + b"]" * 128 + b"}")]:
            with self.subTest(name):
                self.assertEqual(self.post("/settings-lite", body), bad)
                self.assertEqual(self.settings_file(), before)

    def test_settings_lite_keeps_other_settings(self):
        self.app.ipc.ok("cmd_set_onboarding_done", {"done": True})
        self.assertEqual(self.post("/settings-lite", b'{"auto_record_meetings":false}'),
                         reply(200, '{"ok":true}'))
        record = self.settings_file()
        self.assertTrue(record["onboarding_done"])
        self.assertFalse(record["auto_record_meetings"])

    def test_settings_lite_over_a_broken_file(self):
        broken = '{"hotkey_push_to_talk": "Ctrl+Win", "vocabulary": '
        self.write_settings(broken)
        self.assertEqual(self.get("/settings-lite"),
                         reply(200, '{"auto_record_meetings":true,"language":"en"}'))
        self.assertEqual(self.get("/status"), reply(200, status_body()))
        self.assertEqual(self.post("/settings-lite", b'{"auto_record_meetings":false}'),
                         reply(200, '{"ok":true}'))
        kept = glob.glob(self.app.settings_path + ".bad-*")
        self.assertEqual(len(kept), 1)
        with open(kept[0], encoding="utf-8") as f:
            self.assertEqual(f.read(), broken)
        expected = self.app.ipc.ok("cmd_get_settings")
        self.assertFalse(expected["auto_record_meetings"])
        self.assertEqual(expected["vocabulary"], "")

    def test_interleaved_bridge_and_page_writes_lose_nothing(self):
        """200 rounds of POST /settings-lite at the same moment as a page's save (a change of one
        key, or the first-run flag): after each round the file holds both changes."""
        self.app.ipc.ok("cmd_save_settings", {"settings": self.app.ipc.ok("cmd_get_settings")})
        vocabulary, done = "", False
        lost = []
        for i in range(200):
            auto = i % 2 == 0
            go = threading.Barrier(2)
            answers = {}

            def bridge():
                go.wait()
                body = compact({"auto_record_meetings": auto}).encode()
                answers["bridge"] = self.post("/settings-lite", body)

            writer = threading.Thread(target=bridge)
            writer.start()
            go.wait()
            if i % 4 < 2:
                vocabulary = f"round {i}"
                self.app.ipc.ok("cmd_update_settings", {"changes": {"vocabulary": vocabulary}})
            else:
                done = i % 4 == 2
                self.app.ipc.ok("cmd_set_onboarding_done", {"done": done})
            writer.join()
            self.assertEqual(answers["bridge"], reply(200, '{"ok":true}'))
            record = self.settings_file()
            got = (record["auto_record_meetings"], record["vocabulary"], record["onboarding_done"])
            if got != (auto, vocabulary, done):
                lost.append((i, got))
        self.assertEqual(lost, [])

    def test_update_settings_refuses_what_it_cannot_write(self):
        before = self.app.ipc.ok("cmd_update_settings", {"changes": {"theme": "dark"}})
        self.assertEqual(before["theme"], "dark")
        self.assertEqual(self.settings_file(), before)
        cases = [
            ("unknown key", {"changes": {"themes": "dark"}}, "unknown setting `themes`"),
            ("wrong type", {"changes": {"theme": 3}}, "`theme`: invalid type"),
            ("not an object", {"changes": ["theme"]}, "invalid type"),
            ("missing", {}, "missing required key changes"),
        ]
        for name, args, part in cases:
            with self.subTest(name):
                self.assertIn(part, self.app.ipc.err("cmd_update_settings", args))
                self.assertEqual(self.settings_file(), before)
        broken = '{"theme": '
        self.write_settings(broken)
        self.assertIn("EOF", self.app.ipc.err("cmd_update_settings", {"changes": {"theme": "x"}}))
        with open(self.app.settings_path, encoding="utf-8") as f:
            self.assertEqual(f.read(), broken)

    def test_silent_client_then_the_next_one(self):
        with socket.create_connection(("127.0.0.1", PORT), timeout=30) as silent:
            data = request("GET", "/status")
            self.assertEqual(data, reply(200, status_body()))
            # Answered while the silent client is still connected: it held nobody.
            silent.setblocking(False)
            with self.assertRaises(BlockingIOError):
                silent.recv(100)
            silent.settimeout(30)
            self.assertEqual(silent.recv(100), b"")

    def test_client_that_never_closes_holds_nobody(self):
        with socket.create_connection(("127.0.0.1", PORT), timeout=30) as lingering:
            lingering.sendall(b"GET /status HTTP/1.1\r\n\r\n")
            got = b""
            while True:
                chunk = lingering.recv(65536)
                if not chunk:
                    break
                got += chunk
            self.assertEqual(got, reply(200, status_body()))
            # The bridge still drains the lingering connection (for up to 5 s); the next client
            # is answered long before that drain could end.
            started = time.monotonic()
            self.assertEqual(request("GET", "/status"), reply(200, status_body()))
            self.assertLess(time.monotonic() - started, 4.0)


class CaptionBound(unittest.TestCase):
    """A recording of its own, so that its start and stop are the only ones in its log."""

    def setUp(self):
        self.app = App()
        assert wait_listening(), self.app.stderr_text()

    def tearDown(self):
        self.app.close()

    def post(self, target, body, headers=()):
        return request("POST", target, headers, body)

    def test_caption_store_refuses_past_its_bound_and_keeps_what_it_has(self):
        ipc = self.app.ipc
        mark = ipc.event_count()
        self.assertEqual(self.post("/meeting-state", b'{"in_call":true}', [f"Origin: {EXT}"]),
                         reply(200, '{"meeting_active":true,"auto_record":true}', origin=EXT))
        bound = 50000  # captions in one recording
        now = int(time.time() * 1000)
        kept = reply(200, '{"meeting_active":true}', origin=EXT)
        full = reply(507, '{"error":"caption store full","meeting_active":true}', origin=EXT)
        try:
            for start in range(0, bound, 10000):
                batch = [{"id": f"c{i}", "ts": now + i, "name": "Ann", "text": f"line {i}"}
                         for i in range(start, start + 10000)]
                self.assertEqual(self.post("/captions", compact({"events": batch}).encode(),
                                           [f"Origin: {EXT}"]), kept)
            past = [{"id": "c-past", "ts": now + bound, "name": "Ann", "text": "one too many"}]
            self.assertEqual(self.post("/captions", compact({"events": past}).encode(),
                                       [f"Origin: {EXT}"]), full)
            # What it holds can still be corrected in place.
            fix = [{"id": "c0", "ts": now, "name": "Ann", "text": "line 0!"}]
            self.assertEqual(self.post("/captions", compact({"events": fix}).encode(),
                                       [f"Origin: {EXT}"]), kept)
        finally:
            self.assertEqual(self.post("/meeting-state", b'{"in_call":false}'),
                             reply(200, '{"meeting_active":false,"auto_record":true}'))
        done = ipc.wait_event("meeting-done", mark, 120)
        self.assertIsNotNone(done)
        try:
            # 50,000 segments: reading them back takes a sanitized build well past the usual wait.
            segments = ipc.ok("cmd_get_meeting", {"id": done["payload"]}, 120)["segments"]
            self.assertEqual(len(segments), bound)
            self.assertEqual(segments[0]["text"], "line 0!")
            self.assertEqual(segments[-1]["text"], f"line {bound - 1}")
            self.assertNotIn("one too many", [s["text"] for s in segments])
        finally:
            ipc.ok("cmd_delete_meeting", {"id": done["payload"]})


def taken_message(user):
    return (f"Another program (user {user}) is using port {PORT}: the browser extension cannot "
            "reach Dictora, and may be talking to that program.")


class TakenPort(unittest.TestCase):
    """Another local user's program listens on the bridge's port before we start."""

    def setUp(self):
        self.holder = PortHolder()
        self.app = App()

    def tearDown(self):
        self.app.close()
        self.holder.close()

    def bridge_events(self):
        return [e["payload"] for e in self.app.ipc.events if e["event"] == "meeting-bridge"]

    def test_names_the_holder_retries_and_binds_once_the_port_is_free(self):
        app, log = self.app, self.app.log_text
        message = taken_message("nobody")
        retry = " DEBUG quorbin::bridge: meet bridge port still taken"
        # Two tries after the first: the user was told once, not on every try.
        self.assertTrue(eventually(lambda: log().count(retry) >= 2, 60), log())
        warnings = [line for line in log().splitlines() if "could not bind" in line]
        self.assertEqual(len(warnings), 1, warnings)
        self.assertIn(" WARN quorbin::bridge: meet bridge could not bind; extension inactive "
                      "until the port is free", warnings[0])
        self.assertIn(f'port={PORT} holder="user nobody"', warnings[0])
        self.assertIn("Address already in use", warnings[0])
        self.assertEqual(app.ipc.ok("cmd_meeting_bridge"), message)
        self.assertEqual(app.ipc.ok("cmd_diagnostics")["meeting_bridge"], message)
        self.assertEqual(self.bridge_events(), [])  # told before the test socket was there
        self.assertEqual(app.ipc.ok("cmd_get_settings")["auto_record_meetings"], True)

        self.holder.close()
        self.assertTrue(wait_listening(limit=60), log())
        self.assertEqual(request("GET", "/status"), reply(200, status_body()))
        self.assertTrue(eventually(lambda: self.bridge_events() == [None]), self.bridge_events())
        self.assertIsNone(app.ipc.ok("cmd_meeting_bridge"))
        self.assertIsNone(app.ipc.ok("cmd_diagnostics")["meeting_bridge"])
        self.assertIn(f" INFO quorbin::bridge: meet caption bridge listening port={PORT}", log())

    def test_quits_while_retrying(self):
        retry = " DEBUG quorbin::bridge: meet bridge port still taken"
        self.assertTrue(eventually(lambda: retry in self.app.log_text(), 60))
        self.app.ipc.request({"tray": "quit"}, limit=5)
        self.assertEqual(self.app.proc.wait(120), 0, self.app.stderr_text())


if __name__ == "__main__":
    unittest.main(verbosity=2)
