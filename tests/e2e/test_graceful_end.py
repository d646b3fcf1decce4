"""Ending the viewer with a signal is closing its window: SIGTERM and SIGHUP while recording leave
a complete recording whose connections end with their close lines (a .zst that zstd reads whole),
the view file written, no WebKit helper behind, and exit status 0; SIGINT
right after a view change through the page keeps that change."""

from __future__ import annotations

import json
import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from harness import RelaySim, Stack, descendants, pid_alive, skip_unless_binaries, viewer_binary, wait_until
from webdriver import Xvfb, end_process

VIEW_FILE = (".config", "korvane", "depthdeck-view.json")


def depth(position, side, price, size):
    return {"type": "depth", "position": position, "operation": 0, "side": side, "price": price,
            "size": size, "exchange": "NSDQ"}


def recorded_lines(path: str) -> list[str]:
    if path.endswith(".zst"):
        out = subprocess.run(["zstd", "-dc", path], capture_output=True, check=True).stdout
    else:
        with open(path, "rb") as f:
            out = f.read()
    return out.decode("utf-8").split("\n")


class EndOnSignal(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        skip_unless_binaries()
        cls.tmp = tempfile.mkdtemp(prefix="depthdeck-e2e-end-")
        cls.addClassCleanup(shutil.rmtree, cls.tmp, True)
        cls.display = Xvfb().start()
        cls.addClassCleanup(cls.display.stop)
        cls.sim = RelaySim(cls.tmp).start()
        cls.addClassCleanup(cls.sim.stop)

    def end_recorded_run(self, signum: int, name: str) -> None:
        home = os.path.join(self.tmp, f"home-{name}")
        os.makedirs(home)
        path = os.path.join(self.tmp, name)
        log_path = path + ".log"
        with open(log_path, "wb") as log_file:
            viewer = subprocess.Popen(
                [viewer_binary(), "ABAT", "--record", path, "--remote", self.sim.l2_url,
                 "--luld-ws-url", self.sim.luld_url, "--luld-enabled"],
                env=dict(os.environ, DISPLAY=self.display.name, HOME=home, NO_COLOR="1"),
                stdout=log_file, stderr=subprocess.STDOUT)
        try:
            wait_until(lambda: self.sim.connections().get("l2") == 1 and self.sim.connections().get("luld") == 1,
                       20, "both feeds connected")
            self.sim.push_l2(*[depth(i, "bid", 10.5 - i / 100, 100 + i) for i in range(20)])
            self.sim.push_luld({"type": "Luld", "data": {"symbol": "ABAT", "limit_up": 11.5, "limit_down": 9.5}})
            # The web process and its helpers are up once the page has asked for the state.
            wait_until(lambda: len(descendants(viewer.pid)) >= 2, 20, "the WebKit helpers")
            time.sleep(0.3)
            helpers = descendants(viewer.pid)
            started = time.monotonic()
            viewer.send_signal(signum)
            status = viewer.wait(timeout=10)
            elapsed = time.monotonic() - started
        finally:
            if viewer.poll() is None:
                end_process(viewer)
        with open(log_path, encoding="utf-8", errors="replace") as f:
            log = f.read()
        self.assertEqual(status, 0, log)
        self.assertIn(f"{signal.Signals(signum).name} received", log)
        # How long the end took is a figure, not a condition (a loaded machine is slower).
        print(f"{signal.Signals(signum).name}: exited {elapsed:.2f} s after the signal")
        # The helpers end by themselves once the viewer is gone (within about two seconds on a
        # busy machine); none may stay.
        wait_until(lambda: not any(pid_alive(p) for p in helpers), 10, "the WebKit helpers to end")

        if path.endswith(".zst"):
            subprocess.run(["zstd", "-tq", path], check=True)
        lines = recorded_lines(path)
        self.assertEqual(lines[-1], "", "the file ends with a line end")
        entries = [json.loads(line) for line in lines[:-1]]
        closes = {e["feed"]: e["text"] for e in entries if e["event"] == "close"}
        self.assertEqual(closes, {"l2": "shutdown", "luld": "shutdown"}, entries[-3:])
        self.assertEqual({e["feed"] for e in entries[-2:]}, {"l2", "luld"})
        self.assertTrue(all(e["event"] == "close" for e in entries[-2:]), entries[-2:])
        self.assertEqual(os.stat(path).st_mode & 0o777, 0o600)
        with open(os.path.join(home, *VIEW_FILE), encoding="utf-8") as f:
            self.assertEqual(json.load(f)["last_symbol"], "ABAT")

    def test_sigterm_while_recording_compressed(self):
        self.end_recorded_run(signal.SIGTERM, "term.jsonl.zst")

    def test_sighup_while_recording_plain(self):
        self.end_recorded_run(signal.SIGHUP, "hup.jsonl")


class ViewChangeBeforeSignal(unittest.TestCase):
    def test_sigint_right_after_a_view_change_keeps_it(self):
        skip_unless_binaries()
        stack = Stack("end-view").start([])
        try:
            stack.session.wait_ready()
            viewer = stack.viewer_pid
            self.assertIsNotNone(viewer)
            stack.track()
            # The change and the signal back to back: the command may still be on its way.
            stack.session.fire("set_depth", {"depth": 37})
            os.kill(viewer, signal.SIGINT)
            wait_until(lambda: not pid_alive(viewer), 3, "the viewer to end")
            with open(os.path.join(stack.home, *VIEW_FILE), encoding="utf-8") as f:
                self.assertEqual(json.load(f)["depth"], 37)
        finally:
            stack.stop()


if __name__ == "__main__":
    unittest.main()
