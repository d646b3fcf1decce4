"""One viewer session against the scripted relay simulator: connecting from the toolbar, the
ladder, top of book, footer, statistics, tape, volume, company line, markup safety, LULD band,
depth keys and slider, and disconnecting. The steps build on each other and run in order."""

from __future__ import annotations

import json
import os
import time
import unittest

from harness import Stack, artifacts_dir, skip_unless_binaries, wait_until
import pagecheck as fmt
import pagelayout

SUBSCRIBE_ABAT_L2 = 'l2 {"action":"subscribe","symbol":"ABAT"}'
SUBSCRIBE_ABAT_LULD = 'luld {"action":"subscribe","symbol":"ABAT"}'
MARKUP_EXCHANGE = "<b>X</b>"
MARKUP_NAME = "<img src=x onerror=alert(1)>"

# Records every bridge call the page makes and every "depth-update" payload it receives.
RECORDER = r"""
if (!window.__e2e) {
  const rec = {calls: [], depth: []};
  const handler = window.webkit.messageHandlers.depthdeck;
  const post = handler.postMessage;
  handler.postMessage = function (message) {
    rec.calls.push({cmd: message.cmd, args: message.args, t: performance.now()});
    return post.call(this, message);
  };
  window.depthdeck.listen('depth-update', (e) => rec.depth.push(e.payload));
  window.__e2e = rec;
}
return true;
"""

LADDER = r"""
return Array.from(document.querySelectorAll('#book-body tr')).map((tr) => ({
  cls: tr.className,
  cells: Array.from(tr.cells).map((td) => ({cls: td.className, text: td.textContent,
                                            children: td.childElementCount}))}));
"""

TAPE = r"""
return Array.from(document.querySelectorAll('#tas-body tr')).map((tr) => ({
  cls: tr.className,
  cells: Array.from(tr.cells).map((td) => ({cls: td.className, text: td.textContent,
                                            children: td.childElementCount}))}));
"""

BID_LEVELS_SHOWN = r"""
return Array.from(document.querySelectorAll('#book-body td.bid-price'))
  .filter((td) => td.textContent !== '').length;
"""


def depth(position, side, price, size, exchange=None, operation=0):
    frame = {"type": "depth", "position": position, "operation": operation, "side": side,
             "price": price, "size": size}
    if exchange is not None:
        frame["exchange"] = exchange
    return frame


def nudge():
    """A delete of a position that holds no row: the book stays as it is, but the update count
    grows and the next tick emits a snapshot."""
    return depth(999, "bid", 0.0, 0, operation=2)


class MarketSession(unittest.TestCase):
    stack: Stack
    updates = 0  # the book's update count so far

    @classmethod
    def setUpClass(cls):
        skip_unless_binaries()
        cls.stack = Stack("market").start(
            lambda sim: ["--remote", sim.l2_url, "--luld-ws-url", sim.luld_url])
        cls.addClassCleanup(cls.stack.stop)
        s = cls.stack
        wait_until(lambda: s.js("return document.readyState === 'complete' && "
                                "!!window.depthdeck;"),
                   15, "the page to load")
        s.js(RECORDER)

    def setUp(self):
        self.s = self.stack

    def fail_with_logs(self, message):
        self.fail(message + "\n" + self.s.logs())

    # -- helpers ------------------------------------------------------------------------------

    def push(self, *frames, records=None):
        """Pushes L2 frames and waits until the page shows the update count they lead to.
        `records` is the number of book records the frames make (default: one per frame)."""
        sent = self.s.sim.push_l2(*frames)
        self.assertEqual(sent, 1, "one L2 connection expected")
        type(self).updates += len(frames) if records is None else records
        self.s.wait_text("update-count", f"Updates: {self.updates}")

    def calls(self, cmd=None):
        calls = self.s.js("return window.__e2e.calls;")
        return [c for c in calls if cmd is None or c["cmd"] == cmd]

    def payloads(self):
        return self.s.js("return window.__e2e.depth;")

    def check_stats_against_last_payload(self):
        """The statistics bar shows the last payload formatted, and every payload's statistics
        agree with a recomputation from the emitted levels."""
        payloads = self.payloads()
        self.assertTrue(payloads)
        model = fmt.MetricsModel()
        for i, p in enumerate(payloads):
            expected = model.update(p)
            for key in ("pressure", "cumulative_delta"):
                self.assertAlmostEqual(p[key], expected[key], places=9, msg=f"payload {i} {key}")
            if expected["pressure_z"] is None:
                self.assertIsNone(p["pressure_z"], f"payload {i} pressure_z")
            else:
                self.assertAlmostEqual(p["pressure_z"], expected["pressure_z"], places=9,
                                       msg=f"payload {i} pressure_z")
            self.assertEqual((p["upticks"], p["downticks"]),
                             (expected["upticks"], expected["downticks"]), f"payload {i} ticks")
        shown = {}
        for element_id, (text, extra) in fmt.stats_bar(payloads[-1]).items():
            shown[element_id] = (self.s.text(element_id), self.s.cls(element_id))
            self.assertEqual(shown[element_id],
                             (text, "stat-value " + extra if extra else "stat-value"), element_id)
        return shown

    def expect_set_depth(self, before, value):
        """Exactly one set_depth, with `value`, among the calls after the first `before`: it
        comes 300 ms after the last change, and nothing follows it."""
        sent = lambda: [c["args"] for c in self.calls("set_depth")[before:]]  # noqa: E731
        wait_until(lambda: sent(), 5, "a set_depth call")
        time.sleep(0.5)
        self.assertEqual(sent(), [{"depth": value}])

    def ladder(self):
        return self.s.js(LADDER)

    # -- steps --------------------------------------------------------------------------------

    def test_00_page_at_load(self):
        s = self.s
        for element_id in ("stat-pressure", "stat-zscore", "stat-delta", "stat-ticks",
                           "stat-vol", "stat-vwap", "tob-bid", "tob-ask", "tob-spread",
                           "luld-up", "luld-down"):
            self.assertEqual(s.text(element_id), "--", element_id)
        self.assertEqual(s.text("spread-display"), "Spread: --")
        self.assertEqual(s.text("update-count"), "Updates: 0")
        self.assertEqual(s.text("status-text"), "Disconnected")
        self.assertEqual(s.text("connect-btn"), "Connect")
        self.assertEqual(s.cls("status-dot"), "disconnected")
        self.assertEqual(s.js("return getComputedStyle(document.getElementById('luld-bar')).display;"),
                         "none")
        self.assertIn("hidden", s.cls("settings-overlay").split())
        self.assertEqual(s.session.title(), "Vexo")
        self.assertIn(s.window_title(), ("Vexo", None))
        self.assertEqual(s.js("return document.activeElement.id;"), "symbol-input")

    def test_01_connect_from_toolbar(self):
        s = self.s
        field = s.session.find("symbol-input")
        s.session.send_keys(field, "  abat ")
        s.session.click(s.session.find("connect-btn"))
        s.wait_text("status-text", "ABAT")
        self.assertEqual(s.session.property(field, "value"), "ABAT")
        wait_until(lambda: s.text("connect-btn") == "Disconnect", 5, "the Disconnect label")
        self.assertEqual(s.cls("connect-btn"), "connected")
        self.assertEqual(s.cls("status-dot"), "connected")
        self.assertFalse(s.js("return document.getElementById('connect-btn').disabled;"))
        self.assertEqual([c["args"] for c in self.calls("connect")], [{"symbol": "ABAT", "depth": 15}])
        wait_until(lambda: SUBSCRIBE_ABAT_L2 in s.sim.received(), 10, "the L2 subscribe")
        self.assertEqual(s.sim.received().count(SUBSCRIBE_ABAT_L2), 1)
        wait_until(lambda: s.sim.connections()["l2"] == 1, 5, "one open L2 connection")
        if s.window_title() is not None:
            wait_until(lambda: s.window_title() == "ABAT \u2014 Vexo", 5, "the session title")

    def test_02_ladder_top_of_book_and_footer(self):
        s = self.s
        snapshot = {"type": "snapshot",
                    "bids": [{"position": 0, "price": 10.50, "size": 300, "exchange": "NSDQ"},
                             {"position": 1, "price": 10.50, "size": 500, "exchange": "ARCA"},
                             {"position": 2, "price": 10.50, "size": 200, "exchange": ""},
                             {"position": 3, "price": 10.49, "size": 100, "exchange": "EDGX"},
                             {"position": 4, "price": 10.48, "size": 400, "exchange": MARKUP_EXCHANGE}],
                    "asks": [{"position": 0, "price": 10.52, "size": 250, "exchange": "BATS"},
                             {"position": 1, "price": 10.53, "size": 150, "exchange": "IEX"},
                             {"position": 2, "price": 10.53, "size": 350, "exchange": "NYSE"}]}
        self.push(snapshot,
                  depth(5, "bid", 10.47, 700, "MEMX"),
                  depth(0, "ask", 10.52, 260, "BATS", operation=1),
                  depth(3, "ask", 10.55, 120),  # no exchange member: shown as L1
                  records=11)

        expected = [
            ("price-color-0", ["500", "ARCA", "10.50", "\u2502", "10.52", "BATS", "260"]),
            ("price-color-0", ["300", "NSDQ", "", "\u2502", "", "", ""]),
            ("price-color-0", ["200", "L1", "", "\u2502", "", "", ""]),
            ("price-color-1", ["100", "EDGX", "10.49", "\u2502", "10.53", "NYSE", "350"]),
            ("price-color-1", ["", "", "", "\u2502", "", "IEX", "150"]),
            ("price-color-2", ["400", MARKUP_EXCHANGE, "10.48", "\u2502", "10.55", "L1", "120"]),
            ("price-color-3", ["700", "MEMX", "10.47", "\u2502", "", "", ""]),
        ]
        rows = self.ladder()
        self.assertEqual([(r["cls"], [c["text"] for c in r["cells"]]) for r in rows], expected)
        for r in rows:
            classes = [c["cls"].split() for c in r["cells"]]
            for index, name in ((0, "bid-size"), (2, "bid-price"), (4, "ask-price"), (6, "ask-size")):
                self.assertIn(name, classes[index])
            self.assertTrue(all(c["children"] == 0 for c in r["cells"]))

        self.assertEqual(s.text("tob-bid"), "10.50")
        self.assertEqual(s.text("tob-ask"), "10.52")
        self.assertEqual(s.text("tob-spread"), "0.0200")
        self.assertEqual(s.text("spread-display"), "Spread: $0.0200")
        self.assertEqual(s.text("update-count"), "Updates: 11")
        # No volume yet: the snapshots carry 0 and the page keeps its placeholders.
        self.assertEqual((s.text("stat-vol"), s.text("stat-vwap")), ("--", "--"))

        last = self.payloads()[-1]
        self.assertEqual(fmt.ladder_rows(last["bids"], last["asks"]), expected)
        self.assertEqual(s.text("stat-pressure"), "2.50")  # 2200 bid shares over 880 ask shares
        self.assertEqual(s.cls("stat-pressure"), "stat-value stat-bull")
        self.check_stats_against_last_payload()

    def test_03_statistics_bar(self):
        # Five rises of the best bid, one snapshot each.
        for i, bid in enumerate((10.51, 10.511, 10.512, 10.513, 10.514)):
            self.push(depth(10, "bid", bid, 100, "CSFB", operation=0 if i == 0 else 1))
        shown = self.check_stats_against_last_payload()
        self.assertEqual(shown["stat-ticks"], ("\u21915 \u21930", "stat-value stat-bull"))
        self.assertEqual(shown["stat-pressure"][1], "stat-value stat-bull")
        self.assertEqual(shown["stat-delta"][1], "stat-value stat-bull")

        # A heavy ask: pressure collapses, its z-score drops far below the history.
        self.push(depth(20, "ask", 10.60, 200000, "GSCO"))
        shown = self.check_stats_against_last_payload()
        self.assertEqual(shown["stat-pressure"], ("0.01", "stat-value stat-bear"))
        self.assertEqual(shown["stat-zscore"][1], "stat-value stat-bear")

        # Nine falls of the best bid while the asks dominate.
        for bid in (10.513, 10.512, 10.511, 10.510, 10.509, 10.508, 10.507, 10.506, 10.505):
            self.push(depth(10, "bid", bid, 100, "CSFB", operation=1))
        shown = self.check_stats_against_last_payload()
        self.assertEqual(shown["stat-ticks"], ("\u21915 \u21939", "stat-value stat-bear"))
        self.assertEqual(shown["stat-delta"][1], "stat-value stat-bear")

        # Equal depth on both sides (2300 bid shares): pressure 1.00 without colour.
        self.push(depth(20, "ask", 10.60, 1420, "GSCO", operation=1))
        shown = self.check_stats_against_last_payload()
        self.assertEqual(shown["stat-pressure"], ("1.00", "stat-value"))

    def test_04_tape(self):
        s = self.s
        trades = [
            {"type": "trade", "time": "09:30:00.001", "price": 10.51, "size": 100, "exchange": "NSDQ"},
            {"type": "trade", "time": "09:30:00.002", "price": 10.52, "size": 200, "exchange": "ARCA"},
            {"type": "trade", "time": "09:30:00.003", "price": 10.50, "size": 300, "exchange": "EDGX"},
            {"type": "trade", "time": "09:30:00.004", "price": 10.50, "size": 400},
            {"type": "trade", "time": "<b>09:30:00.005</b>", "price": 0.5123, "size": 500,
             "exchange": MARKUP_NAME},
        ]
        self.assertEqual(s.sim.push_l2(*trades), 1)
        wait_until(lambda: s.js("return document.getElementById('tas-body').rows.length;") == 5,
                   5, "five tape rows")
        rows = s.js(TAPE)
        expected = [  # newest first
            ("tas-down", ["<b>09:30:00.005</b>", "0.5123", "500", MARKUP_NAME]),
            ("tas-flat", ["09:30:00.004", "10.50", "400", ""]),
            ("tas-down", ["09:30:00.003", "10.50", "300", "EDGX"]),
            ("tas-up", ["09:30:00.002", "10.52", "200", "ARCA"]),
            ("tas-flat", ["09:30:00.001", "10.51", "100", "NSDQ"]),
        ]
        self.assertEqual([(r["cls"], [c["text"] for c in r["cells"]]) for r in rows], expected)
        for r in rows:
            self.assertIn(r["cls"], r["cells"][1]["cls"].split())
            self.assertIn(r["cls"], r["cells"][2]["cls"].split())
            self.assertTrue(all(c["children"] == 0 for c in r["cells"]))

        # 205 more in one push: the tape keeps the newest 200.
        bulk = [{"type": "trade", "time": f"10:00:{i // 10:02d}.{i % 10:03d}",
                 "price": 10.0 + (i % 7) * 0.01, "size": i + 1, "exchange": "BATS"}
                for i in range(205)]
        self.assertEqual(s.sim.push_l2(*bulk), 1)
        wait_until(lambda: s.js("return document.querySelector('#tas-body tr td').textContent;")
                   == bulk[-1]["time"], 10, "the last bulk trade on top")
        rows = s.js(TAPE)
        self.assertEqual(len(rows), 200)
        self.assertEqual(rows[0]["cells"][0]["text"], bulk[204]["time"])
        self.assertEqual(rows[-1]["cells"][0]["text"], bulk[5]["time"])
        self.assertEqual(rows[-1]["cells"][2]["text"], "6")

    def test_04b_trade_flood_keeps_the_tape_exact(self):
        """A flood of prints: the tape ends exactly as if the page had drawn every print (the
        newest 200, each coloured against the print before it), and commands still answer."""
        s = self.s
        count = 20000
        prices = [10.0 + (i * 7919 % 13) * 0.01 for i in range(count)]
        flood = [{"type": "trade", "time": f"F{i}", "price": prices[i], "size": i + 1,
                  "exchange": "IEX"} for i in range(count)]
        self.assertEqual(s.sim.push_l2(*flood), 1)
        wait_until(lambda: s.js("return document.querySelector('#tas-body tr td').textContent;")
                   == f"F{count - 1}", 60, "the last print of the flood on top")
        rows = s.js(TAPE)
        self.assertEqual(len(rows), 200)
        expected = []
        for i in range(count - 1, count - 201, -1):  # newest first
            before = prices[i - 1]
            cls = "tas-flat" if prices[i] == before else ("tas-up" if prices[i] > before
                                                          else "tas-down")
            if i + 1 >= 10000:  # a block print at the default threshold
                cls += " tas-block"
            expected.append((cls, [f"F{i}", fmt.price(prices[i]), str(i + 1), "IEX"]))
        self.assertEqual([(r["cls"], [c["text"] for c in r["cells"]]) for r in rows], expected)
        state = s.session.invoke("get_state")
        self.assertEqual(state["ok"]["symbol"], "ABAT")

    def test_05_volume_and_vwap(self):
        s = self.s
        # Record sent; figures the next snapshot carries; texts the page shows. The backend
        # keeps the previous value for a figure of 0 or less.
        cases = [
            ((1234567, 10.5123), (1234567, 10.5123), ("1.2M", "10.51")),
            ((45600, 0.5123), (45600, 0.5123), ("46K", "0.5123")),
            ((999, 12.3), (999, 12.3), ("999", "12.30")),
            ((0, 12.5), (999, 12.5), ("999", "12.50")),
            ((0, 0), (999, 12.5), ("999", "12.50")),
        ]
        for (total, vwap), carried, texts in cases:
            with self.subTest(total_volume=total, vwap=vwap):
                self.assertEqual(s.sim.push_l2({"type": "rt_volume", "total_volume": total,
                                                "vwap": vwap}), 1)
                # The figures ride on the next snapshot; the volume record travels on its own
                # channel, so a snapshot may still carry the previous figures.
                for _ in range(5):
                    time.sleep(0.1)
                    self.push(nudge())
                    last = self.payloads()[-1]
                    if (last["total_volume"], last["vwap"]) == carried:
                        break
                self.assertEqual((last["total_volume"], last["vwap"]), carried)
                self.assertEqual((s.text("stat-vol"), s.text("stat-vwap")), texts)

    def test_06_company_line(self):
        s = self.s
        cases = [
            ({"long_name": "American Battery Technology Co", "industry": "Industrials",
              "category": "Batteries"}, "American Battery Technology Co | Industrials / Batteries"),
            ({"long_name": "Plain Co", "industry": "", "category": ""}, "Plain Co"),
            ({"long_name": MARKUP_NAME, "industry": "<b>Ind</b>", "category": "Cat"},
             MARKUP_NAME + " | <b>Ind</b> / Cat"),
        ]
        for info, expected in cases:
            with self.subTest(expected=expected):
                self.assertEqual(s.sim.push_l2(dict(type="contract_info", **info)), 1)
                s.wait_text("company-info", expected)
        self.assertEqual(s.js("return document.getElementById('company-info').childElementCount;"), 0)

    def test_07_markup_stays_text(self):
        s = self.s
        # Nothing that came from the relay became an element, and no script ran (an alert
        # would make every further WebDriver call fail).
        self.assertEqual(s.js("return document.querySelectorAll("
                              "'#book-body b, #book-body img, #tas-body b, #tas-body img, "
                              "#company-info *').length;"), 0)
        ladder_text = [c["text"] for r in self.ladder() for c in r["cells"]]
        self.assertIn(MARKUP_EXCHANGE, ladder_text)
        self.assertEqual(s.text("company-info").split(" | ")[0], MARKUP_NAME)

    def test_08_screenshot(self):
        path = os.path.join(artifacts_dir(), "ladder.png")
        self.s.session.screenshot(path)
        with open(path, "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")

    def test_09_luld_band(self):
        s = self.s
        luld_bar_display = ("return getComputedStyle(document.getElementById('luld-bar'))"
                            ".display;")
        s.session.click(s.session.find("luld-checkbox"))
        wait_until(lambda: SUBSCRIBE_ABAT_LULD in s.sim.received(), 10, "the LULD subscribe")
        wait_until(lambda: s.cls("luld-dot") == "luld-dot connected", 5, "the LULD dot")
        self.assertEqual([c["args"] for c in self.calls("set_luld_enabled")], [{"enabled": True}])
        self.assertEqual(s.js(luld_bar_display), "none")

        self.assertEqual(s.sim.push_luld({"type": "Luld", "data": {
            "symbol": "ABAT", "limit_up": 11.55, "limit_down": 0.9512, "indicator": "A"}}), 1)
        s.wait_text("luld-up", "11.55")
        self.assertEqual(s.text("luld-down"), "0.9512")
        self.assertEqual(s.js(luld_bar_display), "flex")

        # Switched off inside one script run, so that what is read afterwards is the check
        # box's own doing and not that of the "luld-connection-status" event that follows.
        self.assertEqual(s.js(
            "document.getElementById('luld-checkbox').click();"
            "return [getComputedStyle(document.getElementById('luld-bar')).display,"
            "        document.getElementById('luld-up').textContent,"
            "        document.getElementById('luld-down').textContent];"), ["none", "--", "--"])
        wait_until(lambda: s.cls("luld-dot") == "luld-dot disconnected", 5, "the LULD dot off")
        wait_until(lambda: s.sim.connections()["luld"] == 0, 5, "the LULD connection to close")
        self.assertEqual([c["args"] for c in self.calls("set_luld_enabled")],
                         [{"enabled": True}, {"enabled": False}])

    def deep_book(self):
        """Fifty more levels a side, far from the top, so every depth of the slider fills."""
        frames = []
        for i in range(50):
            frames.append(depth(200 + i, "bid", round(9.99 - i * 0.01, 2), 10 + i, "NYSE"))
            frames.append(depth(200 + i, "ask", round(11.00 + i * 0.01, 2), 10 + i, "ARCA"))
        self.push(*frames)

    def test_10_depth_keys(self):
        s = self.s
        self.deep_book()
        self.assertEqual(s.js(BID_LEVELS_SHOWN), 15)
        button = s.session.find("connect-btn")

        before = len(self.calls("set_depth"))
        s.session.send_keys(button, "+")
        self.assertEqual(s.text("depth-value"), "16")
        self.expect_set_depth(before, 16)
        wait_until(lambda: s.js(BID_LEVELS_SHOWN) == 16, 5, "16 bid levels after set_depth")

        before = len(self.calls("set_depth"))
        s.session.send_keys(button, "--")
        self.assertEqual(s.text("depth-value"), "14")
        self.assertEqual(s.js("return document.getElementById('depth-slider').value;"), "14")
        # The ladder is cut at once, before the backend sends anything.
        self.assertEqual(s.js(BID_LEVELS_SHOWN), 14)
        self.expect_set_depth(before, 14)

        before = len(self.calls("set_depth"))
        s.session.send_keys(button, "=")
        self.assertEqual(s.text("depth-value"), "15")
        self.expect_set_depth(before, 15)
        wait_until(lambda: s.js(BID_LEVELS_SHOWN) == 15, 5, "15 bid levels")

    def test_11_slider_drag_sends_one_set_depth(self):
        s = self.s
        rect = s.js("const r = document.getElementById('depth-slider').getBoundingClientRect();"
                    "return {x: r.x, y: r.y, width: r.width, height: r.height};")
        # Runs after the page's own input handler: what the page shows right after each step.
        s.js("window.__e2eInputs = [];"
             "document.getElementById('depth-slider').addEventListener('input', () => "
             "  window.__e2eInputs.push([parseInt(document.getElementById('depth-slider').value, 10),"
             "    parseInt(document.getElementById('depth-value').textContent, 10),"
             "    (function () {" + BID_LEVELS_SHOWN + "})(), performance.now()]));")
        levels_before = s.js("return window.__e2e.depth[window.__e2e.depth.length - 1].bids.length;")
        before = len(self.calls("set_depth"))
        y = int(rect["y"] + rect["height"] / 2)
        start_x = int(rect["x"] + rect["width"] * 0.15)
        steps = [{"type": "pointerMove", "origin": "viewport", "x": start_x + dx, "y": y,
                  "duration": 20} for dx in range(6, int(rect["width"] * 0.4), 6)]
        s.session._call("POST", "/actions", {"actions": [{
            "type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
            "actions": [{"type": "pointerMove", "origin": "viewport", "x": start_x, "y": y,
                         "duration": 0},
                        {"type": "pointerDown", "button": 0},
                        *steps,
                        {"type": "pointerUp", "button": 0}]}]})
        s.session._call("DELETE", "/actions")
        inputs = s.js("return window.__e2eInputs;")
        final = int(s.js("return document.getElementById('depth-slider').value;"))
        self.assertGreater(len({i[0] for i in inputs}), 1, f"the drag moved the slider: {inputs}")
        self.assertGreater(final, 20)
        self.assertEqual(inputs[-1][0], final)
        for value, shown, levels, _ in inputs:
            self.assertEqual(shown, value)  # depth-value follows the slider
            self.assertEqual(levels, min(value, levels_before))  # redrawn at every step
        self.expect_set_depth(before, final)
        sent_at = self.calls("set_depth")[before]["t"]
        self.assertGreaterEqual(sent_at - inputs[-1][3], 290, "set_depth before the 300-ms pause")
        wait_until(lambda: s.js(BID_LEVELS_SHOWN) == final, 5, f"{final} bid levels")
        path = os.path.join(artifacts_dir(), "ladder-deep.png")
        s.session.screenshot(path)

    def test_11a_every_text_is_readable(self):
        s = self.s
        # A tape with rising, falling and flat prints on top of what test_04 left.
        self.assertEqual(s.sim.push_l2(
            {"type": "trade", "time": "11:00:00.001", "price": 10.60, "size": 10, "exchange": "NSDQ"},
            {"type": "trade", "time": "11:00:00.002", "price": 10.50, "size": 20, "exchange": "ARCA"},
            {"type": "trade", "time": "11:00:00.003", "price": 10.50, "size": 30, "exchange": "EDGX"}),
            1)
        wait_until(lambda: s.js("return document.querySelector('#tas-body tr td').textContent;")
                   == "11:00:00.003", 5, "the three prints")
        # A depth update of the live feed: the ladder is drawn live (a quiet spell of the scripted
        # relay earlier in the session may have dimmed it).
        self.push(nudge())
        wait_until(lambda: not s.js("return document.getElementById('book-table').classList"
                                    ".contains('stale');"), 5, "the ladder drawn live")
        results = s.js(pagelayout.CONTRAST_REPORT)
        kinds = {r["kind"] for r in results}
        # Every text kind of the ladder on every row colour, and of the tape on every row kind.
        for colour in range(6):
            for col in (0, 1, 2, 3, 4, 5, 6):
                self.assertIn(f"book-body price-color-{colour} td", {k.rsplit(" ", 2)[0] for k in kinds
                                                                     if k.endswith(f"col{col}")})
        for row in ("tas-up", "tas-down", "tas-flat"):
            self.assertEqual(len({k for k in kinds if k.startswith(f"tas-body {row} td")}), 4, row)
        failures = [r for r in results if r["ratio"] < 4.5]
        self.assertEqual(failures, [], "texts under 4.5:1")

    def test_11b_tape_shows_whole_texts_at_the_default_size(self):
        s = self.s
        self.assertEqual(s.js("return [window.innerWidth, window.innerHeight];"), [760, 450])
        prints = [{"type": "trade", "time": "09:30:00.123", "price": 10.55, "size": 2500000,
                   "exchange": "DARK-ATS"},
                  {"type": "trade", "time": "09:30:00.124", "price": 1234.56, "size": 99999999,
                   "exchange": "ABCDEFGH"}]
        self.assertEqual(s.sim.push_l2(*prints), 1)
        wait_until(lambda: s.js("return document.querySelector('#tas-body tr td').textContent;")
                   == "09:30:00.124", 5, "the two prints")
        top = s.js(TAPE)[:2]
        self.assertEqual([[c["text"] for c in r["cells"]] for r in top],
                         [["09:30:00.124", "1234.56", "99999999", "ABCDEFGH"],
                          ["09:30:00.123", "10.55", "2500000", "DARK-ATS"]])
        self.assertEqual(s.js(pagelayout.SHOWN_COLUMNS)["tape"], ["Time", "Price", "Size", "Exch"])
        # A ladder level with the longest texts as well.
        self.push(depth(30, "bid", 1234.56, 99999999, "ABCDEFGH"),
                  depth(30, "ask", 1234.57, 99999999, "ABCDEFGH"))
        self.assertEqual(s.js(pagelayout.OVERFLOWING_CELLS), [])

    def test_11c_narrow_window_drops_columns_instead_of_cutting(self):
        s = self.s
        try:
            for width, height, tape in ((700, 450, ["Time", "Price", "Size"]),
                                        (600, 400, ["Price", "Size"]),
                                        (500, 300, ["Price", "Size"])):
                with self.subTest(width=width, height=height):
                    s.session.set_window_rect(width=width, height=height)
                    wait_until(lambda: s.js("return window.innerWidth;") == width, 5,
                               f"a {width}-px wide window")
                    wait_until(lambda: s.js("return window.innerHeight;") == height, 5,
                               f"a {height}-px high window")
                    self.assertEqual(s.js(pagelayout.SHOWN_COLUMNS)["tape"], tape)
                    self.assertEqual(s.js(pagelayout.OVERFLOWING_CELLS), [])
                    self.assertEqual(s.js(pagelayout.TOOLBAR_REPORT), [])
            # At the minimum size the ladder keeps its sizes and prices and drops the exchanges.
            self.assertEqual(s.js(pagelayout.SHOWN_COLUMNS)["ladder"], ["Size", "Bid", "", "Ask", "Size"])
        finally:
            s.session.set_window_rect(width=760, height=450)
            wait_until(lambda: s.js("return window.innerWidth;") == 760, 5, "the default width")

    def test_12_disconnect(self):
        s = self.s
        s.session.click(s.session.find("connect-btn"))
        s.wait_text("status-text", "Disconnected")
        wait_until(lambda: s.text("connect-btn") == "Connect", 5, "the Connect label")
        self.assertEqual(s.cls("connect-btn"), "")
        self.assertEqual(s.cls("status-dot"), "disconnected")
        self.assertEqual(len(self.calls("disconnect")), 1)
        wait_until(lambda: s.sim.connections()["l2"] == 0, 10, "the L2 connection to close")
        if s.window_title() is not None:
            wait_until(lambda: s.window_title() == "Vexo", 5, "the title without a symbol")


if __name__ == "__main__":
    unittest.main(verbosity=2)
