"""The meeting-window detector through the real binary under Xvfb with openbox: a small X client
(tests/harness/x_windows.c) makes, renames, hides and withdraws top-level windows with titles in
UTF-8, invalid bytes and line feeds, through _NET_WM_NAME and WM_NAME; the test asks for each of
the application's scans in turn (a test-build setting) and its suggestions arrive on the test
socket. Runs on a headless desktop of its own."""

import json
import os
import socket
import subprocess
import tempfile
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
sys.path.insert(0, os.path.dirname(__file__))

from bridge_client import request, wait_listening  # noqa: E402
from dictora_app import App, eventually  # noqa: E402

class Windows:
    """The X client's windows, on the test's X server or on `display`."""

    def __init__(self, display=None):
        env = dict(os.environ, DISPLAY=display) if display else None
        self.proc = subprocess.Popen([os.environ["DICTORA_X_WINDOWS"]], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, env=env)

    def _do(self, line):
        self.proc.stdin.write(line.encode() + b"\n")
        self.proc.stdin.flush()
        answer = self.proc.stdout.readline().strip()
        assert answer == b"ok", (line, answer)

    def net(self, n, title):
        self._do(f"net {n} {title.hex() if isinstance(title, bytes) else title.encode().hex() or '-'}")

    def wm(self, n, title):
        self._do(f"wm {n} {title.hex() or '-'}")

    def hide(self, n):
        self._do(f"hide {n}")

    def unmap(self, n):
        self._do(f"unmap {n}")

    def show(self, n):
        self._do(f"show {n}")

    def close(self):
        self.proc.stdin.close()
        self.proc.wait()
        self.proc.stdout.close()


class Pace:
    """Paces the detector's scans (a test-build setting): the application connects to this
    socket at start-up, and each scan() asks for one scan and returns its action ("none",
    "suggest" or "auto-stop") once it is done."""

    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="dictora-pace.")
        self.path = os.path.join(self.folder, "pace.sock")
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(self.path)
        self.listener.listen(1)
        self.listener.settimeout(60)
        self.conn = None
        self.reader = None

    def accept(self):
        self.conn, _ = self.listener.accept()
        self.conn.settimeout(60)
        self.reader = self.conn.makefile("rb")

    def scan(self):
        self.conn.sendall(b".")
        return self.reader.readline().decode().strip()

    def close(self):
        for s in (self.reader, self.conn, self.listener):
            if s:
                s.close()
        os.remove(self.path)
        os.rmdir(self.folder)


class Detector(unittest.TestCase):
    def setUp(self):
        self.windows = Windows()
        self.pace = Pace()
        self.app = None

    def tearDown(self):
        if self.app:
            self.app.close()
        self.pace.close()
        self.windows.close()

    def start(self, auto_record=True):
        self.app = App(env={"DICTORA_TEST_DETECTOR_PACE": self.pace.path})
        self.pace.accept()
        self.assertTrue(wait_listening(), self.app.stderr_text())
        if not auto_record:
            self.set_auto_record(False)

    def set_auto_record(self, on):
        body = json.dumps({"auto_record_meetings": on}).encode()
        self.assertIn(b'{"ok":true}', request("POST", "/settings-lite", body=body))

    def suggestions(self):
        return [e["payload"] for e in self.app.ipc.events if e["event"] == "meeting-detected"]

    def wait_suggestion(self, after):
        e = self.app.ipc.wait_event("meeting-detected", after)
        self.assertIsNotNone(e, self.app.log_text())
        return e["payload"]

    def scan(self, expected):
        self.assertEqual(self.pace.scan(), expected)

    def test_a_meeting_window_is_suggested_and_opens_the_main_window(self):
        self.start()
        self.windows.net(1, "Editor")
        self.assertTrue(eventually(lambda: "history" in self.app.ipc.windows()))
        self.app.ipc.close_window("history")
        self.assertTrue(eventually(lambda: "history" not in self.app.ipc.windows()))
        self.scan("none")
        mark = self.app.ipc.event_count()
        self.windows.net(2, "Zoom Webinar – Ünïcode")
        self.scan("suggest")
        self.assertEqual(self.wait_suggestion(mark), "Zoom Webinar – Ünïcode")
        self.assertTrue(eventually(lambda: "history" in self.app.ipc.windows()))
        self.assertEqual(self.app.ipc.ok("cmd_get_meeting_suggestion"), "Zoom Webinar – Ünïcode")
        line = ("INFO quorbin::detector: meeting window detected; suggesting recording "
                'title="Zoom Webinar – Ünïcode"')
        self.assertTrue(eventually(lambda: line in self.app.log_text()))

    def test_titles_through_both_properties(self):
        self.start(auto_record=False)
        cases = [
            ("WM_NAME only, Latin-1", lambda n: self.windows.wm(n, b"Zoom Webinar \xe9t\xe9"),
             "Zoom Webinar été"),
            ("invalid bytes", lambda n: self.windows.net(n, b"Zoom \xff\xfeWebinar Zoom Meeting"),
             "Zoom \ufffd\ufffdWebinar Zoom Meeting"),
            ("a line feed splits the name", lambda n: self.windows.net(n, "Notes\nZoom Webinar"),
             "Zoom Webinar"),
            ("_NET_WM_NAME wins over WM_NAME",
             lambda n: (self.windows.wm(n, b"Editor"), self.windows.net(n, "Webex Meeting")),
             "Webex Meeting"),
        ]
        for n, (name, make, expected) in enumerate(cases, start=10):
            with self.subTest(name):
                mark = self.app.ipc.event_count()
                make(n)
                self.scan("suggest")
                self.assertEqual(self.wait_suggestion(mark), expected)
                self.windows.unmap(n)
                self.scan("none")  # a scan without any meeting window forgets the suggestion

    def test_zoom_meeting_waits_for_the_extension_while_auto_record_is_on(self):
        self.start(auto_record=True)
        self.windows.net(1, "Zoom Meeting")
        self.scan("none")
        self.scan("none")
        self.assertEqual(self.suggestions(), [])
        mark = self.app.ipc.event_count()
        self.set_auto_record(False)
        self.scan("suggest")
        self.assertEqual(self.wait_suggestion(mark), "Zoom Meeting")

    def test_the_front_window_is_suggested_once(self):
        self.start(auto_record=False)
        self.windows.net(1, "Editor")
        self.windows.hide(1)
        # Both meeting windows come up before the next scan: the later one is in front.
        self.windows.net(2, "Call with Ann | Microsoft Teams")
        self.windows.net(3, "Zoom Webinar")
        self.scan("suggest")
        self.assertEqual(self.wait_suggestion(0), "Zoom Webinar")
        self.scan("none")
        self.windows.unmap(3)
        self.scan("none")  # the other meeting window remains: no second suggestion
        self.assertEqual(self.suggestions(), ["Zoom Webinar"])

    def test_hidden_and_withdrawn_windows_are_not_on_screen(self):
        self.start(auto_record=False)
        self.windows.net(1, "Zoom Webinar")
        self.scan("suggest")
        self.wait_suggestion(0)
        for gone, back in [(self.windows.hide, self.windows.show),
                           (self.windows.unmap, self.windows.show)]:
            mark = self.app.ipc.event_count()
            gone(1)
            self.scan("none")
            back(1)
            self.scan("suggest")
            self.assertEqual(self.wait_suggestion(mark), "Zoom Webinar")

    def test_renaming_keeps_one_suggestion(self):
        self.start(auto_record=False)
        self.windows.net(1, "Zoom Webinar")
        self.scan("suggest")
        self.wait_suggestion(0)
        self.windows.net(1, "Weekly Meeting | Microsoft Teams")
        self.scan("none")
        self.assertEqual(self.suggestions(), ["Zoom Webinar"])
        mark = self.app.ipc.event_count()
        self.windows.net(1, "Editor")
        self.scan("none")
        self.windows.net(1, "Weekly Meeting | Microsoft Teams")
        self.scan("suggest")
        self.assertEqual(self.wait_suggestion(mark), "Weekly Meeting | Microsoft Teams")

    def test_dismissed_suggestion_stays_away_until_the_window_closes(self):
        self.start(auto_record=False)
        self.windows.net(1, "Team sync - Google Meet")
        self.scan("suggest")
        self.assertEqual(self.wait_suggestion(0), "Team sync - Google Meet")
        self.assertIsNone(self.app.ipc.ok("cmd_dismiss_meeting_suggestion"))
        self.assertIsNone(self.app.ipc.ok("cmd_get_meeting_suggestion"))
        self.scan("none")
        self.scan("none")
        self.assertEqual(len(self.suggestions()), 1)
        self.windows.unmap(1)
        self.scan("none")
        mark = self.app.ipc.event_count()
        self.windows.show(1)
        self.scan("suggest")
        self.assertEqual(self.wait_suggestion(mark), "Team sync - Google Meet")


class DetectorWhileRecording(unittest.TestCase):
    """Scans counted one by one while a recording runs (signed out and silent: it saves
    nothing, which is all these cases need)."""

    ENDED = "meeting ended — finishing up and writing notes"

    def setUp(self):
        self.windows = Windows()
        self.pace = Pace()
        self.app = App(env={"DICTORA_TEST_DETECTOR_PACE": self.pace.path})
        self.pace.accept()

    def tearDown(self):
        self.app.close()
        self.pace.close()
        self.windows.close()

    def statuses(self, after):
        return [e["payload"] for e in self.app.ipc.events[after:]
                if e["event"] == "meeting-status"]

    def start_recording(self):
        mark = self.app.ipc.event_count()
        self.assertIsNone(self.app.ipc.ok("cmd_start_meeting"))
        self.assertIsNotNone(self.app.ipc.wait_event("meeting-status", mark))
        self.assertEqual(self.statuses(mark), ["recording"])
        return mark

    def scans(self, count):
        return [self.pace.scan() for _ in range(count)]

    def test_six_missed_scans_stop_the_recording_five_do_not(self):
        self.windows.net(1, "Zoom Webinar")
        self.assertEqual(self.pace.scan(), "suggest")
        mark = self.start_recording()
        self.assertIsNone(self.app.ipc.ok("cmd_get_meeting_suggestion"))
        self.assertEqual(self.pace.scan(), "none")  # seen during the recording
        self.windows.unmap(1)
        self.assertEqual(self.scans(5), ["none"] * 5)
        self.windows.show(1)
        self.assertEqual(self.pace.scan(), "none")  # back: the count starts again
        self.windows.unmap(1)
        self.assertEqual(self.scans(5), ["none"] * 5)
        self.assertTrue(self.app.ipc.ok("cmd_meeting_active"))
        self.assertEqual(self.statuses(mark), ["recording"])
        self.assertEqual(self.pace.scan(), "auto-stop")
        self.assertFalse(self.app.ipc.ok("cmd_meeting_active"))
        self.assertTrue(eventually(lambda: "stopped" in self.statuses(mark), 60))
        lines = self.statuses(mark)
        self.assertEqual(lines[:2], ["recording", self.ENDED])
        self.assertEqual(lines[-1], "stopped")
        self.assertEqual(self.app.ipc.wait_event("meeting-done", mark)["payload"], "")
        gone = "INFO quorbin::detector: meeting window gone; auto-stopping recording"
        self.assertTrue(eventually(lambda: gone in self.app.log_text()))
        # The next scans find nothing to stop.
        self.assertEqual(self.scans(8), ["none"] * 8)
        self.assertEqual(self.app.log_text().count(gone), 1)

    def test_a_recording_started_without_a_meeting_window_is_never_stopped(self):
        self.windows.net(1, "Editor")
        self.assertEqual(self.pace.scan(), "none")
        mark = self.start_recording()
        self.assertEqual(self.scans(30), ["none"] * 30)
        self.assertTrue(self.app.ipc.ok("cmd_meeting_active"))
        self.assertEqual(self.statuses(mark), ["recording"])
        self.assertIsNone(self.app.ipc.ok("cmd_stop_meeting"))
        self.assertTrue(eventually(lambda: "stopped" in self.statuses(mark), 60))
        self.assertNotIn(self.ENDED, self.statuses(mark))


if __name__ == "__main__":
    unittest.main(verbosity=2)
