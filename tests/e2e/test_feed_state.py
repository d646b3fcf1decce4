"""The feed state shown honestly: a viewer started against a relay address that refuses, then
moved to the simulator; a relay that drops the connection; a relay that goes silent; Disconnect.
Also the ladder after a reconnect whose snapshot is shorter, and an out-of-range start-up depth.
The steps build on each other and run in order (the reconnect and silence waits are real)."""

from __future__ import annotations

import os
import time
import unittest

from harness import Stack, artifacts_dir, skip_unless_binaries, wait_until
from webdriver import free_port

BID_LEVELS_SHOWN = r"""
return Array.from(document.querySelectorAll('#book-body td.bid-price'))
  .filter((td) => td.textContent !== '').length;
"""

# The feed marks in one read: status dot, reason (text and whether it shows), dimmed tables.
MARKS = r"""
const el = (id) => document.getElementById(id);
const reason = el('feed-error');
return {dot: el('status-dot').className, reason: reason.textContent,
        reasonShown: !reason.hidden && reason.getClientRects().length > 0,
        ladder: el('book-table').classList.contains('stale'),
        tape: el('tas-table').classList.contains('stale'),
        luld: el('luld-dot').className,
        dotColour: getComputedStyle(el('status-dot')).backgroundColor};
"""

# The colour of every figure taken from the L2 feed, and of the tape's cells and rows, in one read.
FIGURE_IDS = ("tob-bid", "tob-ask", "tob-spread", "tob-bid-best-size", "tob-ask-best-size",
              "tob-bid-size", "tob-ask-size", "stat-pressure", "stat-zscore", "stat-delta",
              "stat-ticks", "stat-vol", "stat-vwap", "luld-up-dist", "luld-down-dist")
COLOURS = r"""
const colour = (el) => getComputedStyle(el).color;
const figures = {};
for (const id of arguments[0]) figures[id] = colour(document.getElementById(id));
const rows = Array.from(document.querySelectorAll('#tas-body tr'));
return {figures: figures,
        tapeCells: Array.from(new Set(rows.flatMap((tr) => Array.from(tr.cells).map(colour)))),
        tapeRowAlphas: rows.map((tr) => {
          const m = /rgba?\(([^)]*)\)/.exec(getComputedStyle(tr).backgroundColor);
          const parts = m ? m[1].split(',') : [];
          return parts.length === 4 ? parseFloat(parts[3]) : (parts.length === 3 ? 1 : 0);
        }),
        tapeClasses: rows.map((tr) => tr.className)};
"""
DIM = "rgb(128, 128, 128)"
AMBER = "rgb(224, 160, 48)"
GREEN = "rgb(0, 200, 80)"


def snapshot(levels):
    bids = [{"position": i, "price": round(10.50 - i * 0.01, 2), "size": 100 + i, "exchange": "NSDQ"}
            for i in range(levels)]
    asks = [{"position": i, "price": round(10.52 + i * 0.01, 2), "size": 200 + i, "exchange": "ARCA"}
            for i in range(levels)]
    return {"type": "snapshot", "bids": bids, "asks": asks}


class FeedState(unittest.TestCase):
    stack: Stack

    @classmethod
    def setUpClass(cls):
        skip_unless_binaries()
        cls.refused_url = f"ws://127.0.0.1:{free_port()}/api/ws/l2"
        cls.stack = Stack("feed").start(
            lambda sim: ["ABAT", "--remote", cls.refused_url, "--luld-ws-url", sim.luld_url,
                         "--luld-enabled", "--depth", "99"])
        cls.addClassCleanup(cls.stack.stop)
        wait_until(lambda: cls.stack.js("return document.readyState === 'complete' && "
                                        "!!window.depthdeck;"), 15, "the page to load")
        # Every "feed-status" the page receives, for failure messages.
        cls.stack.js("window.__feed = []; window.depthdeck.listen('feed-status', "
                     "(e) => window.__feed.push([performance.now() | 0, e.payload]));")

    def setUp(self):
        self.s = self.stack

    def marks(self):
        return self.s.js(MARKS)

    def wait_marks(self, what, predicate, timeout=10.0):
        return wait_until(lambda: predicate(self.marks()), timeout, what)

    def set_tape_coloring(self, value):
        self.s.js("const el = document.getElementById('view-tape-coloring'); el.value = arguments[0];"
                  "el.dispatchEvent(new Event('change'));", value)

    def assert_all_dimmed(self, coloring):
        """Every figure from the L2 feed and the whole tape drawn dimmed under `coloring`."""
        self.set_tape_coloring(coloring)
        def redrawn():
            classes = self.s.js(COLOURS, FIGURE_IDS)["tapeClasses"]
            ticks = any("tas-up" in c.split() for c in classes)
            return len(classes) >= 2 and ticks == (coloring == "tick")
        wait_until(redrawn, 5, f"the tape coloured by {coloring}")
        c = self.s.js(COLOURS, FIGURE_IDS)
        self.assertEqual({k: v for k, v in c["figures"].items() if v != DIM}, {}, coloring)
        self.assertTrue(c["tapeClasses"], "prints on the tape")
        self.assertEqual(c["tapeCells"], [DIM], coloring)
        self.assertTrue(all(a <= 0.16 for a in c["tapeRowAlphas"]), (coloring, c))

    def live_marks(self, m):
        return (m["dot"] == "connected" and m["reason"] == "" and not m["reasonShown"]
                and m["dotColour"] == GREEN)

    def stale_marks(self, m, reason):
        return ("stale" in m["dot"].split() and "connected" in m["dot"].split() and m["reasonShown"]
                and reason in m["reason"].lower() and m["ladder"] and m["tape"]
                and m["dotColour"] == AMBER)

    def test_01_start_up_depth_is_held_to_the_slider_range(self):
        s = self.s
        self.assertEqual(s.session.invoke("get_state")["ok"]["depth"], 50)
        self.assertEqual(s.js("return document.getElementById('depth-slider').value;"), "50")
        self.assertEqual(s.text("depth-value"), "50")

    def test_02_refused_connection_is_shown_stale_with_its_reason(self):
        s = self.s
        s.wait_text("status-text", "ABAT", timeout=15)
        self.wait_marks("the refusal on the page", lambda m: self.stale_marks(m, "refused"))
        self.assertEqual(self.marks()["reason"], "Connection refused")
        # (Taken before any WebDriver click or asynchronous script: after those, WebKitGTK's
        # snapshot under Xvfb waits for the next event from the backend.)
        s.session.screenshot(os.path.join(artifacts_dir(), "feed-refused.png"))
        # The LULD feed has its own connection and is live (a keep-alive first, in case it has
        # been quiet for long enough to count as not live).
        wait_until(lambda: s.sim.connections()["luld"] == 1, 10, "the LULD connection")
        s.sim.push_luld({"type": "Ping"})
        wait_until(lambda: s.cls("luld-dot") == "luld-dot connected", 5, "the LULD dot")

    def test_03_moving_to_a_live_relay_clears_the_marks(self):
        s = self.s
        reply = s.session.invoke("save_settings", {"remote": s.sim.l2_url, "apiKey": "",
                                                   "luldWsUrl": s.sim.luld_url})
        self.assertIn("ok", reply)
        self.wait_marks("the live relay", self.live_marks)
        # The ladder and tape stay dimmed until the live feed sends depth.
        self.assertTrue(self.marks()["ladder"])
        wait_until(lambda: s.sim.connections()["l2"] == 1, 5, "one L2 connection")
        s.sim.push_l2({"type": "rt_volume", "total_volume": 5000, "vwap": 10.51}, snapshot(5),
                      {"type": "trade", "time": "09:30:00.001", "price": 10.51, "size": 100,
                       "exchange": "NSDQ"},
                      {"type": "trade", "time": "09:30:00.002", "price": 10.52, "size": 20000,
                       "exchange": "ARCA"})
        wait_until(lambda: s.js(BID_LEVELS_SHOWN) == 5, 5, "five bid levels")
        wait_until(lambda: not self.marks()["ladder"], 5, "the ladder drawn live")
        self.assertFalse(self.marks()["tape"])
        wait_until(lambda: s.js("return document.querySelectorAll('#tas-body tr').length;") == 2,
                   5, "two prints")
        # Live: the figures have their own colours.
        figures = s.js(COLOURS, FIGURE_IDS)["figures"]
        self.assertEqual(figures["tob-bid"], GREEN)
        self.assertNotEqual(figures["stat-pressure"], DIM)

    def test_04_a_drop_is_shown_within_a_second_and_the_new_book_is_fresh(self):
        s = self.s
        started = time.monotonic()
        s.sim._http("POST", "/control/close")
        self.wait_marks("the drop on the page",
                        lambda m: self.stale_marks(m, "connection closed"), timeout=3)
        self.assertLess(time.monotonic() - started, 1.0, "the drop took too long to show")
        # While it reconnects (after 5 s) the marks stay.
        time.sleep(1)
        marks = self.marks()
        self.assertTrue(self.stale_marks(marks, "connection closed"),
                        f"{marks} after {s.js('return window.__feed;')}")
        s.session.screenshot(os.path.join(artifacts_dir(), "feed-dropped-stale.png"))
        wait_until(lambda: s.sim.connections()["l2_total"] == 2, 10, "the reconnect")
        self.wait_marks("the live relay after the reconnect", self.live_marks, timeout=3)


        # The new connection's snapshot is shorter: the ladder shows only what it sent.
        s.sim.push_l2(snapshot(2))
        wait_until(lambda: s.js(BID_LEVELS_SHOWN) == 2, 5, "two bid levels")
        time.sleep(0.3)  # later emissions would show rows of the old connection if there were any
        self.assertEqual(s.js(BID_LEVELS_SHOWN), 2)
        self.assertEqual(s.js("return document.querySelectorAll('#book-body tr').length;"), 2)
        self.assertFalse(self.marks()["ladder"])


    def test_05_silence_turns_quiet_and_the_next_frame_live(self):
        s = self.s
        # Nothing has come since the snapshot; after 10 s without a frame the feed is quiet.
        self.wait_marks("the quiet feed", lambda m: self.stale_marks(m, "no data for 10 s"), 15)
        self.assertEqual(s.sim.connections()["l2"], 1, "a quiet feed keeps its connection")
        started = time.monotonic()
        s.sim.push_l2({"type": "trade", "time": "09:31:00.000", "price": 10.52, "size": 50,
                       "exchange": "ARCA"})
        self.wait_marks("the live feed after the silence", self.live_marks, timeout=3)
        self.assertLess(time.monotonic() - started, 1.0, "the first frame took too long to show")
        self.assertTrue(self.marks()["ladder"], "dimmed until the next depth update")
        s.sim.push_l2({"type": "depth", "position": 0, "operation": 1, "side": "bid",
                       "price": 10.50, "size": 300, "exchange": "NSDQ"})
        wait_until(lambda: not self.marks()["ladder"], 5, "the ladder drawn live")

    def test_06_disconnect_dims_the_data_and_the_luld_dot(self):
        s = self.s
        s.js("document.getElementById('connect-btn').click();")
        s.wait_text("status-text", "Disconnected")
        m = self.marks()
        self.assertEqual(m["dot"], "disconnected")
        self.assertFalse(m["reasonShown"])
        self.assertEqual(m["reason"], "")
        self.assertTrue(m["ladder"] and m["tape"], "the old ladder and tape are dimmed")
        s.session.screenshot(os.path.join(artifacts_dir(), "feed-disconnected-stale.png"))
        self.assert_all_dimmed("side")
        self.assert_all_dimmed("tick")
        self.assertEqual(m["luld"], "luld-dot disconnected")


if __name__ == "__main__":
    unittest.main(verbosity=2)
