"""The window on the simulator's busy default market, started without a symbol: the symbol
field's hint and Enter on an empty field, the settings dialog naming where each URL came from,
the View section taken back by Cancel and its choice list readable, the top of
book naming its figures, and size flashes that leave the ladder readable (the share of lit size
cells under each choice of the flash option). The steps build on each other and run in order."""

from __future__ import annotations

import math
import os
import re
import unittest

from harness import Stack, artifacts_dir, skip_unless_binaries, wait_until
from flashcount import sample_lit_shares, summary

# The best levels and the sums of the levels shown, read from the ladder and the top of book in
# one script (both are drawn by the same handler).
TOP_AND_LADDER = r"""
const levels = {bid: [], ask: []};
for (const tr of document.querySelectorAll('#book-body tr')) {
  for (const side of ['bid', 'ask']) {
    const price = tr.querySelector('td.' + side + '-price').textContent;
    const size = Number(tr.querySelector('td.' + side + '-size').textContent || 0);
    if (price) levels[side].push(size);
    else if (size && levels[side].length) levels[side][levels[side].length - 1] += size;
  }
}
const text = (id) => document.getElementById(id).textContent;
return {levels: levels, bidBest: text('tob-bid-best-size'), askBest: text('tob-ask-best-size'),
        bidSum: text('tob-bid-size'), askSum: text('tob-ask-size'),
        bidSumTitle: document.getElementById('tob-bid-size').title};
"""


def luminance(rgb: str) -> float:
    channels = [int(c) / 255 for c in re.findall(r"\d+", rgb)[:3]]
    lin = [c / 12.92 if c <= 0.03928 else ((c + 0.055) / 1.055) ** 2.4 for c in channels]
    return 0.2126 * lin[0] + 0.7152 * lin[1] + 0.0722 * lin[2]


def contrast(a: str, b: str) -> float:
    la, lb = sorted((luminance(a), luminance(b)), reverse=True)
    return (la + 0.05) / (lb + 0.05)


def abbreviated(n: int) -> str:
    """The page's abbreviation of a count of shares (halves rounded up, as the page does)."""
    if n < 1000:
        return str(n)
    for unit, suffix in ((1e3, "K"), (1e6, "M"), (1e9, "B")):
        tenths = math.floor(n / unit * 10 + 0.5)
        if tenths < 10000 or suffix == "B":
            return f"{tenths // 10}.{tenths % 10}{suffix}"
    return str(n)


class CalmPage(unittest.TestCase):
    stack: Stack
    default_share = 0.0

    @classmethod
    def setUpClass(cls):
        skip_unless_binaries()
        cls.stack = Stack("calm", sim_args=()).start(
            lambda sim: ["--remote", sim.l2_url, "--luld-ws-url", sim.luld_url])
        cls.addClassCleanup(cls.stack.stop)
        wait_until(lambda: cls.stack.js("return document.readyState === 'complete' && "
                                        "!!window.depthdeck;"), 15, "the page to load")

    def setUp(self):
        self.s = self.stack

    def set_view_control(self, element_id, value):
        self.s.js("const el = document.getElementById(arguments[0]); el.value = arguments[1];"
                  "el.dispatchEvent(new Event('change'));", element_id, value)

    def open_dialog(self):
        s = self.s
        s.session.click(s.session.find("settings-btn"))
        wait_until(lambda: "hidden" not in s.cls("settings-overlay").split(), 5, "the dialog")

    def test_01_an_empty_symbol_field_says_what_to_type(self):
        s = self.s
        field = s.session.find("symbol-input")
        self.assertEqual(s.session.property(field, "value"), "")
        self.assertEqual(s.session.attribute(field, "placeholder"), "Symbol")
        s.session.send_keys(field, "\n")
        s.wait_text("status-text", "Type a symbol, then Enter")
        self.assertEqual(s.session.attribute(field, "placeholder"), "e.g. ABAT")
        self.assertEqual(s.sim.connections()["l2_total"], 0, "nothing connected")

    def test_02_cancel_takes_back_the_view_changes_and_the_list_is_readable(self):
        s = self.s
        self.open_dialog()
        self.assertEqual((s.text("settings-remote-source"), s.text("settings-luld-source")),
                         ("In use: from the command line (--remote)",
                          "In use: from the command line (--luld-ws-url)"))
        colours = s.js("const cs = getComputedStyle(document.getElementById('view-tape-coloring'));"
                       "const os = getComputedStyle(document.querySelector("
                       "'#view-tape-coloring option'));"
                       "return [cs.color, cs.backgroundColor, os.color, os.backgroundColor];")
        self.assertGreaterEqual(contrast(colours[0], colours[1]), 7, colours)
        self.assertGreaterEqual(contrast(colours[2], colours[3]), 7, colours)
        self.set_view_control("view-block-size", "777")
        self.set_view_control("view-size-flash", "off")
        s.session.click(s.session.find("settings-cancel"))
        wait_until(lambda: "hidden" in s.cls("settings-overlay").split(), 5, "the dialog closed")
        values = s.js("return ['view-block-size', 'view-size-flash'].map("
                      "(id) => document.getElementById(id).value);")
        self.assertEqual(values, ["10000", "large"])

    def test_03_the_top_of_book_names_its_figures(self):
        s = self.s
        field = s.session.find("symbol-input")
        s.session.send_keys(field, "abat\n")
        s.wait_text("status-text", "ABAT", timeout=15)
        wait_until(lambda: len(s.js(TOP_AND_LADDER)["levels"]["bid"]) >= 10, 15, "a full ladder")
        wait_until(lambda: s.js(TOP_AND_LADDER)["bidBest"] != "", 5, "the best bid's size")
        top = s.js(TOP_AND_LADDER)
        for side, best, total in (("bid", top["bidBest"], top["bidSum"]),
                                  ("ask", top["askBest"], top["askSum"])):
            sizes = top["levels"][side]
            self.assertEqual(best, str(sizes[0]), top)
            self.assertEqual(total, f"{len(sizes)} lvls {abbreviated(sum(sizes))}", top)
        self.assertIn(f"on the {len(top['levels']['bid'])} levels shown", top["bidSumTitle"])
        s.session.screenshot(os.path.join(artifacts_dir(), "calm-top-of-book.png"))

    def test_04_size_flashes_leave_the_ladder_readable(self):
        s = self.s
        large = summary(sample_lit_shares(s, 5))
        s.session.screenshot(os.path.join(artifacts_dir(), "calm-ladder-default.png"))
        self.assertGreater(large["samples"], 10)
        # Every change lit (as before the option) covers most of a busy ladder; the default a
        # small part of it.
        self.set_view_control("view-size-flash", "all")
        every = summary(sample_lit_shares(s, 3))
        self.assertLess(large["mean"], 0.35, (large, every))
        self.assertGreater(every["mean"], large["mean"] + 0.15, (large, every))
        self.set_view_control("view-size-flash", "off")
        wait_until(lambda: s.js("return document.querySelectorAll("
                                "'#book-body .size-up, #book-body .size-down').length;") == 0,
                   3, "the flashes to end")
        off = summary(sample_lit_shares(s, 2))
        self.assertEqual(off["max"], 0, off)
        self.set_view_control("view-size-flash", "large")
        # The flash is an edge: the cell keeps its row's colour.
        wait_until(lambda: s.js("return document.querySelectorAll('#book-body .size-up').length;"),
                   5, "a flash under the default")
        cell = s.js("const td = document.querySelector('#book-body td.size-up');"
                    "const row = getComputedStyle(td.parentElement).backgroundColor;"
                    "const cs = getComputedStyle(td);"
                    "return [cs.backgroundColor, row, cs.boxShadow];")
        self.assertIn(cell[0], ("rgba(0, 0, 0, 0)", cell[1]), cell)
        self.assertIn("inset", cell[2], cell)


if __name__ == "__main__":
    unittest.main(verbosity=2)
