"""scripts/check-layers against small trees that break the layer rule one way each, a tree that
keeps it, and this repository's own tree."""

import os
import pathlib
import subprocess
import sys
import tempfile
import unittest

HERE = pathlib.Path(__file__).resolve()
SOURCE = pathlib.Path(os.environ.get("DICTORA_SOURCE_DIR", HERE.parents[2]))
SCRIPT = SOURCE / "scripts" / "check-layers"

# A tree that keeps the rule: GTK, PulseAudio and X11 are linked by native/linux/ alone, ICU by
# core; every folder includes only lower ones, the platform headers stay in native/linux/.
BASE = {
    "cmake/deps.cmake": "pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)\n"
                        "pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse)\n"
                        "pkg_check_modules(ICU REQUIRED IMPORTED_TARGET\n  icu-uc icu-i18n)\n",
    "app/core/CMakeLists.txt": "dictora_module(core SOURCES text.cpp PRIVATE PkgConfig::ICU)\n",
    "app/native/linux/gtk.cmake": "target_link_libraries(dq_native_gtk PRIVATE PkgConfig::GTK3\n"
                                  "  PkgConfig::PULSE)\n",
    "app/native/linux/x11.cmake": "pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)\n"
                                  "target_link_libraries(dq_native_x11 PRIVATE PkgConfig::X11)\n",
    "app/core/text.h": "#pragma once\n#include <string>\n",
    "app/core/text.cpp":
        '#include "core/text.h"\n\n#include <sys/stat.h>\n#include <unicode/uchar.h>\n',
    "app/native/framework.h": '#include <tl/expected.hpp>\n\n#include "core/text.h"\n',
    "app/native/linux/impl.h": "#include <pulse/pulseaudio.h>\n",
    "app/native/linux/framework_linux.cpp":
        '#include <gtk/gtk.h>\n#include <xdo.h>\n\n#include "native/framework.h"\n'
        '#include "native/linux/impl.h"\n',
    "app/history/history.h": '#include "core/text.h"\n#include "native/framework.h"\n',
    "app/speech/capture.h": '#include "history/history.h"\n',
    "app/meetings/store.h": '#include "speech/capture.h"\n',
    "app/wiki/pages.h": '#include "history/history.h"\n',
    "app/shell/run.h":
        '#include "build_config.h"\n#include "meetings/store.h"\n#include "wiki/pages.h"\n',
    "app/main.cpp": '#include "shell/run.h"\n',
    # The hook files alone may name the test build.
    "app/shell/test_hooks.cpp":
        '#include "build_config.h"\n\nstatic_assert(build_config::kTestHooks);\n',
    "app/shell/release_hooks.cpp": "// built without DICTORA_TEST_HOOKS\n",
}

# One file added to the base tree, and the problems it must be named for, in order.
BREAKING = [
    ("upward", "app/insights/daily.cpp", '#include <string>\n#include "shell/run.h"\n',
     ['app/insights/daily.cpp:2: insights includes "shell/run.h" (upward)']),
    ("upward, closing a cycle", "app/core/paths.cpp", '#include "history/history.h"\n',
     ['app/core/paths.cpp:1: core includes "history/history.h" (upward)',
      "folders include each other in a cycle: core -> history -> core"]),
    ("same layer", "app/wiki/material.h", '#include "meetings/store.h"\n',
     ['app/wiki/material.h:1: wiki includes "meetings/store.h" (same layer)']),
    ("same layer, from an .inl", "app/meetings/notes.inl", '#include "wiki/pages.h"\n',
     ['app/meetings/notes.inl:1: meetings includes "wiki/pages.h" (same layer)']),
    ("platform header above native", "app/speech/capture.cpp",
     '#include "speech/capture.h"\n#include <pulse/simple.h>\n',
     ["app/speech/capture.cpp:2: platform header <pulse/simple.h> outside native/<platform>/"]),
    ("platform header in a neutral native header", "app/native/tray.h", "#include <gdk/gdk.h>\n",
     ["app/native/tray.h:1: platform header <gdk/gdk.h> outside native/<platform>/"]),
    ("platform header of a system folder", "app/shell/windows.cpp", "#include <X11/Xlib.h>\n",
     ["app/shell/windows.cpp:1: platform header <X11/Xlib.h> outside native/<platform>/"]),
    ("own header in angle brackets", "app/wiki/graph.cpp", "#include <core/text.h>\n",
     ['app/wiki/graph.cpp:1: own header <core/text.h> in angle brackets; use "core/text.h"']),
    ("upward in angle brackets, in an .hpp", "app/insights/coach.hpp", "#include <shell/run.h>\n",
     ['app/insights/coach.hpp:1: own header <shell/run.h> in angle brackets; use "shell/run.h"',
      'app/insights/coach.hpp:1: insights includes "shell/run.h" (upward)']),
    ("native's private header above native", "app/shell/tray.cpp",
     '#include "native/linux/impl.h"\n',
     ['app/shell/tray.cpp:1: "native/linux/impl.h" is private to native/linux/']),
    ("native's private header in a neutral one", "app/native/responder.cpp",
     '#include "native/framework.h"\n#include "native/linux/impl.h"\n',
     ['app/native/responder.cpp:2: "native/linux/impl.h" is private to native/linux/']),
    ("a header outside the folders", "app/speech/wav.cpp", '#include "wav.h"\n',
     ['app/speech/wav.cpp:1: "wav.h" is not "<folder>/<file>" under app/']),
    ("a folder without a layer", "app/extras/tool.h", '#include "core/text.h"\n',
     ["app/extras/tool.h: folder 'extras' has no layer"]),
    ("a test branch in a feature file", "app/wiki/chat.cpp",
     '#include "build_config.h"\n#if DICTORA_TEST_HOOKS\nint step = 1;\n#endif\n',
     ["app/wiki/chat.cpp:2: DICTORA_TEST_HOOKS outside the hook files; the test build's values "
      "belong in the module's test_hooks.cpp"]),
    ("a test branch on the constant, in a header", "app/native/linux/impl.h",
     "inline bool inspector() { return build_config::kTestHooks; }\n",
     ["app/native/linux/impl.h:1: kTestHooks outside the hook files; the test build's values "
      "belong in the module's test_hooks.cpp"]),
]


def run_check(root=None):
    command = [sys.executable, str(SCRIPT)] + (["--root", str(root)] if root else [])
    return subprocess.run(command, capture_output=True, text=True, check=False, timeout=120)


def write_tree(root, files):
    for rel, text in files.items():
        path = pathlib.Path(root, rel)
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)


class CheckLayers(unittest.TestCase):
    def test_tree_that_keeps_the_rule_passes(self):
        with tempfile.TemporaryDirectory() as root:
            write_tree(root, BASE)
            done = run_check(root)
            self.assertEqual((done.returncode, done.stdout), (0, "check-layers: ok\n"), done.stderr)

    def test_each_break_is_named_alone(self):
        for name, rel, text, problems in BREAKING:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                write_tree(root, {**BASE, rel: text})
                done = run_check(root)
                self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
                self.assertEqual(done.stdout.splitlines(), problems)
                self.assertIn(f"check-layers: {len(problems)} problem(s)", done.stderr)

    def test_no_platform_packages_is_an_error_not_a_pass(self):
        with tempfile.TemporaryDirectory() as root:
            write_tree(root, {rel: text for rel, text in BASE.items()
                              if not rel.endswith((".cmake", ".txt"))})
            done = run_check(root)
            self.assertEqual(done.returncode, 2, done.stdout)
            self.assertIn("no platform header is known", done.stderr)

    def test_this_repository_keeps_the_rule(self):
        done = run_check()
        self.assertEqual((done.returncode, done.stdout), (0, "check-layers: ok\n"), done.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
