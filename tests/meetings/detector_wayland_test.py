"""The meeting-window detector through the real binary in a Wayland session: a headless sway of
the test's own (tests/harness/sway.sh) with XWayland, the application started in it as the
compositor starts its clients (WAYLAND_DISPLAY, and DISPLAY naming XWayland). A native Wayland
window (foot) and an XWayland window (tests/harness/x_windows.c) each named like a call are
noticed: the native one through the compositor's foreign-toplevel list, the other through the X
server's window list; a recording whose native call window closes stops. The test asks for the
application's scans (a test-build setting) until one gives the action awaited; suggestions
arrive on the test socket."""

import contextlib
import glob
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
sys.path.insert(0, os.path.dirname(__file__))

from dictora_app import App, eventually  # noqa: E402
from detector_desktop_test import Pace, Windows  # noqa: E402

START_LIMIT = 60
SCAN_LIMIT = 60


class Sway:
    """sway with XWayland, in a folder of its own, ended by its PID."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="dictora-sway.")
        script = os.path.join(os.environ["DICTORA_SOURCE_DIR"], "tests", "harness", "sway.sh")
        self.log = open(os.path.join(self.dir, "sway.log"), "wb")
        self.proc = subprocess.Popen(["bash", script, self.dir, "us", "xwayland"],
                                     stdin=subprocess.DEVNULL, stdout=self.log, stderr=self.log)
        self.wayland_display = os.path.join(self.dir, "run", "wayland-1")
        self.sock = ""
        try:
            up = eventually(lambda: os.path.exists(self.wayland_display) and self._find_sock(),
                            START_LIMIT)
            assert up and eventually(lambda: self.msg("-t", "get_version") is not None,
                                     START_LIMIT), "sway did not start"
            self.display = self._x_display()
        except BaseException:
            self.close()
            raise

    def _find_sock(self):
        found = glob.glob(os.path.join(self.dir, "run", "sway-ipc.*.sock"))
        self.sock = found[0] if found else ""
        return bool(found)

    def msg(self, *args):
        done = subprocess.run(["swaymsg", *args], env=dict(os.environ, SWAYSOCK=self.sock),
                              capture_output=True, text=True)
        return done.stdout if done.returncode == 0 else None

    def _x_display(self):
        """XWayland's display: sway takes its number with a lock file naming sway's PID."""
        found = []

        def locked():
            for path in glob.glob("/tmp/.X*-lock"):
                try:
                    with open(path) as f:
                        owner = f.read().strip(" \n\0")
                except OSError:
                    continue
                if owner == str(self.proc.pid):
                    found.append(":" + os.path.basename(path)[len(".X"):-len("-lock")])
                    return True
            return False

        assert eventually(locked, START_LIMIT), "sway runs no XWayland"
        return found[0]

    def tree(self):
        """The window tree as sway's JSON text: holds every window's title."""
        return self.msg("-t", "get_tree") or ""

    def close(self):
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.log.close()
        shutil.rmtree(self.dir, ignore_errors=True)


class NativeWindow:
    """foot, a native Wayland client, titled `title` until closed."""

    def __init__(self, sway, title):
        self.proc = subprocess.Popen(
            ["foot", f"--title={title}", "sh", "-c", "exec sleep 600"],
            env=dict(os.environ, WAYLAND_DISPLAY=sway.wayland_display),
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
        self.proc.wait(30)


class XWaylandWindow:
    """A window of the X client on XWayland, named `title` through _NET_WM_NAME."""

    def __init__(self, sway, title):
        self.windows = Windows(display=sway.display)
        self.windows.net(1, title)

    def close(self):
        self.windows.close()


class DetectorInWayland(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sway = Sway()

    @classmethod
    def tearDownClass(cls):
        cls.sway.close()

    @contextlib.contextmanager
    def running_app(self):
        """The application in the sway session, with its pace; closed at the end of the block."""
        pace = Pace()
        app = None
        try:
            app = App(env={"DICTORA_TEST_DETECTOR_PACE": pace.path,
                           "WAYLAND_DISPLAY": self.sway.wayland_display,
                           "DISPLAY": self.sway.display, "XDG_SESSION_TYPE": "wayland"})
            pace.accept()
            # An answer on the test socket: from here on its events reach this test.
            self.assertFalse(app.ipc.ok("cmd_meeting_active"))
            yield app, pace
        finally:
            if app:
                app.close()
            pace.close()

    def test_the_session_reads_native_and_xwayland_windows(self):
        with self.running_app() as (app, _):
            session = app.ipc.ok("cmd_diagnostics")["session"]
            self.assertEqual(session["titles"], "x11+wlr_foreign_toplevel", session)
            self.assertEqual(session["titles_unseen"], "", session)
            self.assertEqual(session["meeting_windows_note"], "", session)
            self.assertIn("titles=x11+wlr_foreign_toplevel", app.log_text())

    def test_each_kind_of_call_window_is_noticed(self):
        # Titles without "meet": auto-recording waits for the extension on those.
        cases = [
            ("native Wayland (foot)", NativeWindow, "Zoom Webinar – native"),
            ("XWayland", XWaylandWindow, "Zoom Webinar – XWayland"),
        ]
        for name, make, title in cases:
            with self.subTest(name):
                # A window opened before the application started, so each case starts afresh.
                window = make(self.sway, title)
                try:
                    self.assertTrue(eventually(lambda: title in self.sway.tree(), START_LIMIT),
                                    "the window never came up")
                    with self.running_app() as (app, pace):
                        self.assertTrue(eventually(lambda: pace.scan() == "suggest", SCAN_LIMIT),
                                        app.log_text())
                        e = app.ipc.wait_event("meeting-detected")
                        self.assertIsNotNone(e, app.log_text())
                        self.assertEqual(e["payload"], title)
                        self.assertEqual(app.ipc.ok("cmd_get_meeting_suggestion"), title)
                finally:
                    window.close()
                self.assertTrue(eventually(lambda: title not in self.sway.tree(), START_LIMIT))

    def test_a_recording_stops_once_its_native_call_window_closes(self):
        title = "Zoom Webinar – closing"
        window = NativeWindow(self.sway, title)
        try:
            self.assertTrue(eventually(lambda: title in self.sway.tree(), START_LIMIT))
            with self.running_app() as (app, pace):
                self.assertTrue(eventually(lambda: pace.scan() == "suggest", SCAN_LIMIT))
                self.assertIsNone(app.ipc.ok("cmd_start_meeting"))
                self.assertEqual(pace.scan(), "none")  # seen while recording
                window.close()
                self.assertTrue(eventually(lambda: title not in self.sway.tree(), START_LIMIT))
                # Six scans without it, counted from the one that no longer finds it.
                self.assertTrue(eventually(lambda: pace.scan() == "auto-stop", SCAN_LIMIT),
                                app.log_text())
                self.assertFalse(app.ipc.ok("cmd_meeting_active"))
        finally:
            window.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
