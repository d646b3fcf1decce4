"""Recording and replay in the real window: a session recorded from the simulator (with LULD
bands and a reconnect) and then replayed at full speed and at 20x ends with the ladder, tape,
figures, statistics and LULD band the live window showed (the depth pump's ticks are recorded and
replayed where they fell); the replay window says REPLAY, connects to nothing and refuses Connect.
The steps build on each other and run in order."""

from __future__ import annotations

import json
import os
import shutil
import tempfile
import unittest

from harness import Stack, skip_unless_binaries, wait_until

LADDER = r"""
return Array.from(document.querySelectorAll('#book-body tr'))
  .map((tr) => Array.from(tr.cells).map((td) => td.textContent));
"""
TAPE = r"""
return Array.from(document.querySelectorAll('#tas-body tr'))
  .map((tr) => Array.from(tr.cells).map((td) => td.textContent));
"""
FIGURES = ("tob-bid", "tob-ask", "tob-spread", "stat-vol", "stat-vwap", "luld-up", "luld-down",
           "update-count", "spread-display", "company-info",
           "stat-pressure", "stat-zscore", "stat-delta", "stat-ticks")


def depth(position, side, price, size, operation=0):
    return {"type": "depth", "position": position, "operation": operation, "side": side,
            "price": price, "size": size, "exchange": "NSDQ"}


def trade(i):
    return {"type": "trade", "time": f"09:30:{i:02}.000", "price": 10.5 + i / 100, "size": 100 + i,
            "exchange": "ARCA"}


def page_state(stack: Stack) -> dict:
    return {"ladder": stack.js(LADDER), "tape": stack.js(TAPE),
            "figures": {name: stack.text(name) for name in FIGURES}}


class RecordAndReplay(unittest.TestCase):
    live: dict = {}
    folder = ""
    path = ""

    @classmethod
    def setUpClass(cls):
        skip_unless_binaries()
        cls.folder = tempfile.mkdtemp(prefix="depthdeck-e2e-recording-")
        cls.addClassCleanup(shutil.rmtree, cls.folder, True)
        cls.path = os.path.join(cls.folder, "session.jsonl")

    def test_01_live_session_is_recorded(self):
        stack = Stack("record").start(
            lambda sim: ["ABAT", "--record", self.path, "--remote", sim.l2_url + "?api_key=s3cr3t",
                         "--luld-ws-url", sim.luld_url, "--luld-enabled"])
        try:
            stack.session.wait_ready()
            wait_until(lambda: stack.js("return !document.getElementById('rec-marker').hidden;"), 10,
                       "the REC marker")
            self.assertEqual(stack.js("return getComputedStyle(document.getElementById('rec-marker'))"
                                      ".backgroundColor;"), "rgb(200, 30, 30)")
            wait_until(lambda: stack.sim.connections().get("luld") == 1 and stack.sim.connections().get("l2") == 1,
                       10, "both feeds connected")
            stack.sim.push_l2(*[depth(i, "bid", round(10.50 - i / 100, 2), 100 * (i + 1)) for i in range(6)],
                              *[depth(i, "ask", round(10.52 + i / 100, 2), 200 + i) for i in range(6)],
                              trade(1), trade(2),
                              {"type": "rt_volume", "total_volume": 5000, "vwap": 10.51},
                              {"type": "contract_info", "long_name": "Abat Corp", "industry": "Batteries",
                               "category": "Materials"})
            stack.sim.push_luld({"type": "Luld", "data": {"symbol": "ABAT", "limit_up": 11.5, "limit_down": 9.5}})
            stack.wait_text("update-count", "Updates: 12")
            # The relay drops the connection; the viewer reconnects and starts from an empty book.
            stack.sim._http("POST", "/control/close")
            wait_until(lambda: stack.sim.connections().get("l2_total") == 2
                       and stack.sim.connections().get("l2") == 1, 15, "the reconnect")
            stack.sim.push_l2(depth(0, "bid", 10.40, 300), depth(1, "bid", 10.39, 50), depth(0, "ask", 10.45, 70),
                              trade(3), {"type": "rt_volume", "total_volume": 5300, "vwap": 10.49})
            wait_until(lambda: stack.sim.connections().get("luld") == 1, 15, "the LULD reconnect")
            stack.sim.push_luld({"type": "Luld", "data": {"symbol": "ABAT", "limit_up": 11.0, "limit_down": 9.0}})
            stack.wait_text("update-count", "Updates: 15")
            wait_until(lambda: stack.text("luld-up") == "11.00", 10, "the second band")
            # Moves of the book drawn one by one, so that the statistics have a history.
            for k in range(4):
                stack.sim.push_l2(depth(0, "bid", round(10.40 + (k % 2) / 100, 2), 300 + 40 * k, operation=1))
                stack.wait_text("update-count", f"Updates: {16 + k}")
            # Volume rides on the next depth update: nudges (a delete of an empty position) until
            # the new VWAP shows, then the update count they lead to.
            nudges = []

            def vwap_shown():
                stack.sim.push_l2(depth(999, "bid", 0.0, 0, operation=2))
                nudges.append(1)
                return stack.text("stat-vwap") == "10.49"
            wait_until(vwap_shown, 10, "the second VWAP")
            stack.wait_text("update-count", f"Updates: {19 + len(nudges)}")
            type(self).live = page_state(stack)
            self.assertNotEqual(self.live["figures"]["stat-zscore"], "--", self.live)

            def recorded():
                with open(self.path, encoding="utf-8") as f:
                    return [json.loads(line) for line in f if line.strip()]
            wait_until(lambda: any(e["event"] == "frame" and '"limit_up": 11.0' in e["text"] or
                                   e["event"] == "frame" and '"limit_up":11.0' in e["text"] for e in recorded()),
                       10, "the last band in the recording")
        finally:
            stack.stop()
        with open(self.path, encoding="utf-8") as f:
            text = f.read()
        self.assertNotIn("s3cr3t", text)
        events = [(e["feed"], e["event"]) for e in map(json.loads, text.splitlines())]
        self.assertEqual(events.count(("l2", "open")), 2, events)
        self.assertGreaterEqual(events.count(("luld", "open")), 2, events)
        self.assertIn(("l2", "close"), events)
        # Every emission of the depth pump is noted, with the records it had applied.
        ticks = [e for e in map(json.loads, text.splitlines()) if e["event"] == "tick"]
        self.assertGreaterEqual(len(ticks), 7, events)
        self.assertTrue(all(isinstance(e["applied"], int) for e in ticks), ticks)

    def test_02_replay_ends_as_the_live_window_did(self):
        self.assertTrue(self.live, "the live step ran")
        stack = Stack("replay").start(["--replay", self.path, "--speed", "max"])
        try:
            stack.session.wait_ready()
            wait_until(lambda: stack.text("replay-message") == "Replay finished", 30, "the end of the replay")
            stack.wait_text("update-count", self.live["figures"]["update-count"])
            wait_until(lambda: page_state(stack) == self.live, 10,
                       "the replayed page to equal the live one")
            self.assertEqual(stack.text("status-text"), "REPLAY ABAT")
            title = stack.window_title()
            if title is not None:
                self.assertTrue(title.startswith("REPLAY ABAT"), title)
            self.assertFalse(stack.js("return document.getElementById('replay-bar').hidden;"))
            self.assertTrue(stack.js("return document.getElementById('connect-btn').disabled;"))
            reply = stack.session.invoke("connect", {"symbol": "MSFT", "depth": 10})
            self.assertIn("Not available during a replay", reply.get("error", ""))
            # A symbol typed and entered is refused the same way, and nothing on screen is lost:
            # the tape, the statistics and the ladder stay, the field names the replayed symbol.
            field = stack.session.find("symbol-input")
            stack.session.clear(field)
            stack.session.send_keys(field, "MSFT\n")
            wait_until(lambda: "Not available during a replay" in stack.text("status-text"), 5,
                       "the refusal shown")
            self.assertEqual(stack.js("return document.getElementById('symbol-input').value;"), "ABAT")
            self.assertEqual(page_state(stack), self.live)
            self.assertNotEqual(stack.text("stat-pressure"), "--", "the statistics stay")

            # The slider back to the start: replayed again from there, the tape is not doubled.
            stack.js("window.__replay = []; window.depthdeck.listen('replay-status', "
                     "(e) => window.__replay.push(e.payload.state));"
                     "const slider = document.getElementById('replay-slider');"
                     "slider.value = '0'; slider.dispatchEvent(new Event('change'));")
            wait_until(lambda: stack.js("return window.__replay.indexOf('finished') > 0;"), 30,
                       "the replay to restart and finish again")
            try:
                wait_until(lambda: page_state(stack) == self.live, 10, "the same end after the seek")
            except AssertionError:  # show what differs
                self.assertEqual(page_state(stack), self.live, stack.js("return window.__replay;"))
            self.assertEqual(stack.text("replay-message"), "Replay finished")
            self.assertEqual(stack.sim.connections().get("l2_total"), 0, "the replay connected to nothing")
        finally:
            stack.stop()

    def test_03_replay_at_20x_ends_as_the_live_window_did(self):
        self.assertTrue(self.live, "the live step ran")
        stack = Stack("replay-20x").start(["--replay", self.path, "--speed", "20"])
        try:
            stack.session.wait_ready()
            wait_until(lambda: stack.text("replay-message") == "Replay finished", 60, "the end of the replay")
            try:
                wait_until(lambda: page_state(stack) == self.live, 10, "the replayed page to equal the live one")
            except AssertionError:  # show what differs
                self.assertEqual(page_state(stack), self.live)
        finally:
            stack.stop()


if __name__ == "__main__":
    unittest.main()
