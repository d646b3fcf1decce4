"""The command line as the user meets it, without a window: "--version", and a command line that
cannot be used (the viewer still starts with the defaults and says why on standard error and in
the log, never showing the API key). No display is given, so the start ends at the window."""

from __future__ import annotations

import os
import subprocess
import tempfile
import unittest

from harness import viewer_binary

KEY = "topsecret-Key-42"


# An empty home: no settings file decides which URLs are used.
HOME = tempfile.TemporaryDirectory(prefix="depthdeck-cli-home-")


def run_viewer(*args: str) -> subprocess.CompletedProcess:
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env.update({"NO_COLOR": "1", "HOME": HOME.name})
    return subprocess.run([viewer_binary(), *args], capture_output=True, timeout=30, env=env,
                          text=True)


class CommandLine(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not viewer_binary() or not os.access(viewer_binary(), os.X_OK):
            raise unittest.SkipTest("DEPTHDECK_BIN is not given")

    def test_version_prints_the_name_and_version_and_exits(self):
        done = run_viewer("--version")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout, "depthdeck 0.1.0\n")
        self.assertEqual(done.stderr, "")

    def test_unusable_command_line_says_why_without_the_key(self):
        cases = [
            (["ABAT", "--api-key", KEY, "--port", "70000"], "--port"),
            (["--api-key=" + KEY, "--bogus=" + KEY], "unknown option --bogus"),
            (["ABAT", "MSFT", "--api-key", KEY], "unexpected argument MSFT"),
            (["--depth", "3", "--depth", "4"], "option --depth given more than once"),
            (["ABAT", "--depht", "20"], "unknown option --depht (did you mean --depth?)"),
        ]
        for args, named in cases:
            with self.subTest(args=args):
                done = run_viewer(*args)
                warning = [line for line in done.stderr.splitlines()
                           if "command line not used" in line]
                self.assertEqual(len(warning), 1, done.stderr)
                self.assertTrue(warning[0].startswith("depthdeck: command line not used ("),
                                warning[0])
                self.assertIn(named, warning[0])
                self.assertIn("starting with the defaults", warning[0])
                logged = [line for line in done.stdout.splitlines() if "WARN" in line.upper()
                          and "command line not used" in line]
                self.assertEqual(len(logged), 1, done.stdout)
                self.assertIn(warning[0][len("depthdeck: "):], logged[0])
                self.assertNotIn(KEY, done.stdout + done.stderr)
                # The start went on (with the defaults) as far as the window.
                self.assertIn("Starting Depthdeck GUI", done.stdout)
                self.assertIn("Relay URL ws://127.0.0.1:30083/api/ws/l2 (default); "
                              "LULD URL ws://127.0.0.1:30083/api/ws/luld (default)", done.stdout)


if __name__ == "__main__":
    unittest.main(verbosity=2)
