"""What the ladder and the tape mark beyond the book, in one session against the scripted relay
simulator: size cells that flash when a level grows or shrinks, depth bars, the best levels'
sizes and the sums of the levels shown on top of the book, the aggressor side and block prints on the tape, the minimum-size filter, the
volume-at-price columns after known trades, and the distance to the LULD band with the bar's
warning colours. The view options are set in the settings dialog's View section and kept in
the view file. The steps build on each other and run in order."""

from __future__ import annotations

import json
import os
import unittest

from harness import Stack, skip_unless_binaries, wait_until
import pagelayout

# After the page has drawn each "depth-update" (its own listener runs first), keeps the classes
# of every size cell by price, so that a flash is seen however quickly it ends.
FLASH_RECORDER = r"""
window.__sizeClasses = [];
window.depthdeck.listen('depth-update', () => {
  const seen = {};
  for (const tr of document.querySelectorAll('#book-body tr')) {
    const c = tr.cells;
    const bidPrice = tr.querySelector('td.bid-price').textContent;
    const askPrice = tr.querySelector('td.ask-price').textContent;
    if (bidPrice) seen['bid ' + bidPrice] = tr.querySelector('td.bid-size').className;
    if (askPrice) seen['ask ' + askPrice] = tr.querySelector('td.ask-size').className;
  }
  seen.at = performance.now();
  window.__sizeClasses.push(seen);
});
return true;
"""

TAPE = r"""
return Array.from(document.querySelectorAll('#tas-body tr')).map(
  (tr) => [tr.className, tr.cells[2].textContent]);
"""

# The first row of each level: [side, price, size-cell class, bar length, VAP text].
LEVEL_ROWS = r"""
const out = [];
for (const tr of document.querySelectorAll('#book-body tr')) {
  for (const side of ['bid', 'ask']) {
    const price = tr.querySelector('td.' + side + '-price').textContent;
    if (!price) continue;
    const size = tr.querySelector('td.' + side + '-size');
    const vap = tr.querySelector('td.' + side + '-vap');
    out.push([side, price, size.className,
              getComputedStyle(size).getPropertyValue('--bar').trim(),
              vap ? vap.textContent : null]);
  }
}
return out;
"""


def depth(position, side, price, size, exchange="NSDQ", operation=0):
    return {"type": "depth", "position": position, "operation": operation, "side": side,
            "price": price, "size": size, "exchange": exchange}


def trade(price, size, time="09:30:00.000"):
    return {"type": "trade", "time": time, "price": price, "size": size, "exchange": "ARCA"}


class TraderMarks(unittest.TestCase):
    stack: Stack
    updates = 0

    @classmethod
    def setUpClass(cls):
        skip_unless_binaries()
        cls.stack = Stack("marks").start(
            lambda sim: ["ABAT", "--remote", sim.l2_url, "--luld-ws-url", sim.luld_url])
        cls.addClassCleanup(cls.stack.stop)
        s = cls.stack
        wait_until(lambda: s.js("return document.readyState === 'complete' && "
                                "!!window.depthdeck;"), 15, "the page to load")
        wait_until(lambda: 'l2 {"action":"subscribe","symbol":"ABAT"}' in s.sim.received(), 10,
                   "the L2 subscribe")
        s.js(FLASH_RECORDER)

    def setUp(self):
        self.s = self.stack

    def push(self, *frames, records=None):
        self.assertEqual(self.s.sim.push_l2(*frames), 1)
        type(self).updates += len(frames) if records is None else records
        self.s.wait_text("update-count", f"Updates: {self.updates}")

    def push_trades(self, *trades):
        before = self.s.js("return document.querySelectorAll('#tas-body tr').length;")
        self.assertEqual(self.s.sim.push_l2(*trades), 1)
        return before

    def set_view_control(self, element_id, value):
        """Sets a control of the View section as the user would and lets it apply."""
        s = self.s
        s.js("const el = document.getElementById(arguments[0]); el.value = arguments[1];"
             "el.dispatchEvent(new Event('change'));", element_id, value)

    def levels(self):
        return self.s.js(LEVEL_ROWS)

    def test_01_levels_that_grow_shrink_or_appear_flash(self):
        s = self.s
        # Every change flashes (by default only large ones do).
        self.set_view_control("view-size-flash", "all")
        self.push(depth(0, "bid", 10.50, 300), depth(1, "bid", 10.49, 200, "ARCA"),
                  depth(2, "bid", 10.47, 100), depth(0, "ask", 10.52, 400),
                  depth(1, "ask", 10.53, 100, "EDGX"))
        # Levels of a first update that came in two emissions flash: let that end first.
        wait_until(lambda: s.js("return document.querySelectorAll("
                                "'#book-body .size-up, #book-body .size-down').length;") == 0,
                   5, "no flash")
        s.js("window.__sizeClasses = [];")
        # 10.50 grows, 10.49 shrinks, 10.48 appears; the asks stay as they are.
        self.push(depth(0, "bid", 10.50, 500, operation=1),
                  depth(1, "bid", 10.49, 150, "ARCA", operation=1),
                  depth(3, "bid", 10.48, 50, "IEX"))
        seen = s.js("return window.__sizeClasses;")[-1]
        # Totals now: bids 500, 150, 50, 100; asks 400, 100 (bars against 500, in 5 % steps).
        self.assertEqual(seen["bid 10.50"], "bid-size size-up depth-bar bar-20")
        self.assertEqual(seen["bid 10.49"], "bid-size size-down depth-bar bar-6")
        self.assertEqual(seen["bid 10.48"], "bid-size size-up depth-bar bar-2")
        self.assertEqual(seen["bid 10.47"], "bid-size depth-bar bar-4")
        self.assertEqual(seen["ask 10.52"], "ask-size depth-bar bar-16")
        # Updates that leave a level as it is leave its flash going until its 600 ms are up.
        self.push(depth(0, "ask", 10.52, 450, operation=1))
        self.push(depth(0, "ask", 10.52, 400, operation=1))
        after = s.js("return window.__sizeClasses;")[-1]
        self.assertEqual(after["ask 10.52"], "ask-size size-down depth-bar bar-16")
        self.assertEqual(after["bid 10.47"], "bid-size depth-bar bar-4")
        # The earlier flashes are over 600 ms after their update; on a slow machine they may be.
        gap = after["at"] - seen["at"]
        for key, going, over in (("bid 10.50", "bid-size size-up depth-bar bar-20",
                                  "bid-size depth-bar bar-20"),
                                 ("bid 10.49", "bid-size size-down depth-bar bar-6",
                                  "bid-size depth-bar bar-6")):
            expected = (going,) if gap < 550 else (over,) if gap > 650 else (going, over)
            self.assertIn(after[key], expected, f"{gap:.0f} ms after the change")
        # The flashes end by themselves, without another update.
        wait_until(lambda: s.js("return document.querySelectorAll("
                                "'#book-body .size-up, #book-body .size-down').length;") == 0,
                   5, "the flashes to end")

    def test_02_depth_bars_and_the_sums_on_top_of_the_book(self):
        s = self.s
        bars = {(side, price): bar for side, price, _, bar, _ in self.levels()}
        # The largest level shown (500 at 10.50) spans the cell; the others in proportion.
        self.assertEqual(bars[("bid", "10.50")], "100%")
        self.assertEqual(bars[("bid", "10.49")], "30%")
        self.assertEqual(bars[("ask", "10.52")], "80%")
        self.assertEqual(bars[("bid", "10.48")], "10%")
        # Beside the best prices the best levels' sizes; on the band below, the sums of the
        # levels shown, labelled as such.
        self.assertEqual((s.text("tob-bid-best-size"), s.text("tob-ask-best-size")), ("500", "400"))
        self.assertEqual((s.text("tob-bid-size"), s.text("tob-ask-size")),
                         ("4 lvls 800", "2 lvls 500"))
        self.assertIn("800 shares bid on the 4 levels shown",
                      s.js("return document.getElementById('tob-bid-size').title;"))
        self.assertEqual(s.js("return document.getElementById('tob-imbalance-bid').style.transform;"),
                         "scaleX(0.615)")

    def test_03_aggressor_colouring_and_block_prints(self):
        s = self.s
        self.set_view_control("view-tape-coloring", "side")
        self.push_trades(trade(10.52, 200), trade(10.50, 300), trade(10.51, 100),
                         trade(10.50, 12000))
        wait_until(lambda: len(s.js(TAPE)) == 4, 5, "four prints on the tape")
        self.assertEqual(s.js(TAPE), [["tas-at-bid tas-block", "12000"], ["tas-at-mid", "100"],
                                      ["tas-at-bid", "300"], ["tas-at-ask", "200"]])
        # Back to the tick colouring: the same prints, coloured against the print before.
        self.set_view_control("view-tape-coloring", "tick")
        wait_until(lambda: s.js(TAPE)[0][0] == "tas-down tas-block", 5, "the tape redrawn")
        self.assertEqual(s.js(TAPE), [["tas-down tas-block", "12000"], ["tas-up", "100"],
                                      ["tas-down", "300"], ["tas-flat", "200"]])
        self.set_view_control("view-tape-coloring", "side")

    def test_04_minimum_size_hides_smaller_prints(self):
        s = self.s
        self.set_view_control("view-min-size", "250")
        wait_until(lambda: len(s.js(TAPE)) == 2, 5, "the small prints hidden")
        self.push_trades(trade(10.52, 100), trade(10.52, 250))
        wait_until(lambda: len(s.js(TAPE)) == 3, 5, "the new print on the tape")
        self.assertEqual([size for _, size in s.js(TAPE)], ["250", "12000", "300"])
        self.set_view_control("view-min-size", "0")
        wait_until(lambda: len(s.js(TAPE)) == 6, 5, "every print back")

    def test_05_volume_at_price_column(self):
        s = self.s
        self.assertEqual(s.js("return document.querySelectorAll('#book-body td.bid-vap').length;"), 0)
        s.session.click(s.session.find("vap-checkbox"))
        self.push(depth(999, "bid", 0.0, 0, operation=2))  # a new update with the volumes
        vap = {(side, price): text for side, price, _, _, text in self.levels()}
        # Traded so far: 10.52: 200 + 100 + 250; 10.50: 300 + 12000; 10.51: 100 (not a level).
        self.assertEqual(vap[("ask", "10.52")], "550")
        self.assertEqual(vap[("bid", "10.50")], "12K")
        self.assertEqual(vap[("bid", "10.49")], "")
        self.assertEqual(s.js("return Array.from(document.querySelectorAll('#book-fixed-table th'))"
                              ".map((th) => th.textContent);"),
                         ["VAP", "Size", "Exch", "Bid", "", "Ask", "Exch", "Size", "VAP"])
        self.assertEqual(s.js("return document.querySelector('#book-body tr').cells.length;"), 9)
        # In the default window the exchange columns give way, so that no price is cut.
        self.assertEqual(s.js(pagelayout.SHOWN_COLUMNS)["ladder"],
                         ["VAP", "Size", "Bid", "", "Ask", "Size", "VAP"])
        self.assertEqual(s.js(pagelayout.OVERFLOWING_CELLS), [])
        s.session.click(s.session.find("vap-checkbox"))
        self.assertEqual(s.js("return document.querySelector('#book-body tr').cells.length;"), 7)

    def test_06_distance_to_the_luld_band(self):
        s = self.s
        self.push_trades(trade(10.50, 100))
        wait_until(lambda: len(s.js(TAPE)) == 7, 5, "the last print")
        s.session.click(s.session.find("luld-checkbox"))
        wait_until(lambda: 'luld {"action":"subscribe","symbol":"ABAT"}' in s.sim.received(), 10,
                   "the LULD subscribe")
        cases = [  # limits, then the texts and the bar's warning class
            ((11.00, 10.00, "A"), "+4.8%", "\u22124.8%", ""),
            ((10.60, 9.50, "B"), "+1.0%", "\u22129.5%", "luld-near"),
            ((10.52, 9.50, None), "+0.2%", "\u22129.5%", "luld-critical"),
            ((11.50, 10.48, None), "+9.5%", "\u22120.2%", "luld-critical"),
        ]
        for (up, down, indicator), up_text, down_text, warning in cases:
            with self.subTest(up=up, down=down):
                band = {"symbol": "ABAT", "limit_up": up, "limit_down": down}
                if indicator:
                    band["indicator"] = indicator
                self.assertEqual(s.sim.push_luld({"type": "Luld", "data": band}), 1)
                s.wait_text("luld-up", f"{up:.2f}")
                self.assertEqual((s.text("luld-up-dist"), s.text("luld-down-dist")),
                                 (up_text, down_text))
                classes = set(s.cls("luld-bar").split())
                self.assertEqual(classes & {"luld-near", "luld-critical"},
                                 {warning} if warning else set())
                if indicator:
                    self.assertEqual(s.js("return document.getElementById('luld-bar').title;"),
                                     f"Indicator: {indicator}")

    def test_07_view_options_are_kept_in_the_view_file(self):
        s = self.s
        self.set_view_control("view-block-size", "5000")
        path = os.path.join(s.home, ".config", "korvane", "depthdeck-view.json")

        def stored():
            try:
                with open(path, encoding="utf-8") as f:
                    return json.load(f).get("options")
            except (OSError, ValueError):
                return None
        wait_until(lambda: (stored() or {}).get("block_size") == 5000, 5, "the options written")
        self.assertEqual(stored(), {"tape_coloring": "side", "block_size": 5000,
                                    "min_print_size": 0, "luld_warn_pct": 1,
                                    "luld_alert_pct": 0.25, "vap_visible": False,
                                    "size_flash": "all", "flash_min_pct": 100,
                                    "flash_min_shares": 0})


if __name__ == "__main__":
    unittest.main()
