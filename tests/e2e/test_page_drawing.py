"""How the page draws the ladder and the tape: the ladder rewritten in place must give exactly
the DOM of a ladder built from scratch, and reuse its rows; prints arriving together go onto the
tape in one insertion, at most one insertion per animation frame and 20 a second, and the tape
holds the newest 200, each coloured against the print before it.

Events reach the page through the bridge's own dispatcher (window.__depthdeckDispatch), the path
the viewer's event scripts take; no relay session runs."""

from __future__ import annotations

import random
import unittest

from harness import Stack, skip_unless_binaries, wait_until

EXCHANGES = ["NSDQ", "ARCA", "EDGX", "BATS", "IEX", "MEMX", "NYSE", ""]

# Dispatches one depth-update through the bridge (the page's listener draws #book-body in
# place), then builds the same ladder from scratch into a detached tbody with the page's own
# functions (its modules, imported once by IMPORT_LADDER). Returns both bodies' markup, the rows as text, and whether the rows that existed
# before the update are still the same elements.
DRAW_BOTH = r"""
const payload = arguments[0];
const body = document.getElementById('book-body');
const before = Array.from(body.rows);
window.__depthdeckDispatch([['depth-update', payload]]);
const fresh = document.createElement('tbody');
window.__ladder.drawLadder(fresh, window.__ladder.ladderRows(payload.bids, payload.asks));
const after = Array.from(body.rows);
const kept = Math.min(before.length, after.length);
let reused = 0;
for (let i = 0; i < kept; i++) if (before[i] === after[i]) reused++;
return {inPlace: body.innerHTML, rebuilt: fresh.innerHTML, kept: kept, reused: reused,
        rows: after.map((tr) => [tr.className, ...Array.from(tr.cells).map((td) => td.textContent)])};
"""

# The page's ladder modules (the same instances the page draws with), as window.__ladder.
IMPORT_LADDER = r"""
const done = arguments[arguments.length - 1];
Promise.all([import('./ladder.js'), import('./ladder_rows.js')]).then(([ladder, rows]) => {
  window.__ladder = {drawLadder: ladder.drawLadder, ladderRows: rows.ladderRows};
  done(true);
}, (err) => done(String(err)));
"""

# Records every change to the tape's list of rows from now on.
WATCH_TAPE = r"""
window.__tapeInsertions = [];
window.__tapeWatch && window.__tapeWatch.disconnect();
window.__tapeWatch = new MutationObserver((records) => {
  for (const r of records) {
    // Inside an animation frame the timeline's time is the frame's time.
    const t = document.timeline ? document.timeline.currentTime : performance.now();
    if (r.addedNodes.length) window.__tapeInsertions.push({t: t, n: r.addedNodes.length});
  }
});
window.__tapeWatch.observe(document.getElementById('tas-body'), {childList: true});
"""

TAPE = r"""
return Array.from(document.querySelectorAll('#tas-body tr')).map((tr) => ({
  cls: tr.className,
  cells: Array.from(tr.cells).map((td) => [td.className, td.textContent])}));
"""


def price_text(v: float) -> str:
    return f"{v:.2f}" if v >= 1 else f"{v:.4f}"


def random_side(rng: random.Random, levels: int, base_cents: int, step: int) -> list[dict]:
    side = []
    small = rng.random() < 0.2  # a sub-dollar book: four decimals
    for i in range(levels):
        count = rng.choice([0, 1, 1, 2, 3, 3, 3, 4])
        exchanges = [[rng.choice(EXCHANGES), rng.randrange(1, 5000)] for _ in range(count)]
        level = {"price": ((base_cents + step * i) / 10000 if small
                           else (base_cents + step * i) / 100),
                 "total_size": sum(s for _, s in exchanges)}
        if count or rng.random() < 0.5:
            level["exchanges"] = exchanges
        side.append(level)
    return side


def random_payload(rng: random.Random, n: int) -> dict:
    bid_levels = rng.choice([0, 1, 3, 10, 15, 27, 50, 50, 50])
    ask_levels = rng.choice([bid_levels, bid_levels, 0, 5, 50])
    base = rng.randrange(900, 1100)
    return {"bids": random_side(rng, bid_levels, base, -1),
            "asks": random_side(rng, ask_levels, base + rng.randrange(1, 4), 1),
            "spread": 0.01, "best_bid": 10.0, "best_ask": 10.01, "update_count": n,
            "pressure": 1.0, "pressure_z": None, "cumulative_delta": 0.0, "upticks": 0,
            "downticks": 0, "total_volume": 0, "vwap": 0}


def expected_rows(payload: dict) -> list[list[str]]:
    """The ladder's rows as the page must show them: row class, then seven cell texts."""
    bids, asks = payload["bids"], payload["asks"]
    out = []
    for i in range(max(len(bids), len(asks))):
        bid = bids[i] if i < len(bids) else None
        ask = asks[i] if i < len(asks) else None
        bex = (bid or {}).get("exchanges") or []
        aex = (ask or {}).get("exchanges") or []
        for s in range(max(len(bex), len(aex), 1)):
            b = bex[s] if s < len(bex) else None
            a = aex[s] if s < len(aex) else None
            out.append([f"price-color-{i % 6}",
                        str(b[1]) if b else "", (b[0] or "L1") if b else "",
                        price_text(bid["price"]) if s == 0 and bid else "", "\u2502",
                        price_text(ask["price"]) if s == 0 and ask else "",
                        (a[0] or "L1") if a else "", str(a[1]) if a else ""])
    return out


def trade(n: int, price: float) -> dict:
    return {"time": f"T{n}", "price": price, "size": n + 1, "exchange": "" if n % 5 == 0 else "IEX"}


class PageDrawing(unittest.TestCase):
    stack: Stack

    @classmethod
    def setUpClass(cls):
        skip_unless_binaries()
        cls.stack = Stack("drawing").start([])
        cls.addClassCleanup(cls.stack.stop)
        wait_until(lambda: cls.stack.js("return document.readyState === 'complete' && "
                                        "!!window.__depthdeckDispatch;"), 15, "the page to load")
        imported = cls.stack.session.execute_async(IMPORT_LADDER)
        if imported is not True:
            raise AssertionError(f"importing the ladder modules failed: {imported}")

    def test_ladder_in_place_equals_a_build_from_scratch(self):
        s = self.stack
        for seed in (1, 2, 3):
            rng = random.Random(seed)
            for n in range(40):
                payload = random_payload(rng, n)
                if n % 9 == 8:
                    payload = dict(previous)  # the same book again: nothing to rewrite
                drawn = s.js(DRAW_BOTH, payload)
                where = f"seed {seed}, update {n}"
                self.assertEqual(drawn["rows"], expected_rows(payload), where)
                self.assertEqual(drawn["inPlace"], drawn["rebuilt"], where)
                self.assertEqual(drawn["reused"], drawn["kept"], f"{where}: rows replaced")
                previous = payload

    def test_prints_of_one_frame_go_onto_the_tape_in_one_insertion(self):
        s = self.stack
        s.js("document.getElementById('tas-body').replaceChildren();")
        s.js(WATCH_TAPE)
        rng = random.Random(7)
        prices = [rng.choice([10.0, 10.01, 10.02, 0.5123]) for _ in range(330)]
        before = prices[0]  # the print before the first batch below
        # 60 prints in six separate event scripts within one task, then 270 more later (the
        # tape keeps 200: rows fall off the bottom and are reused on top).
        s.js("window.__depthdeckDispatch([['trade-update', arguments[0]]]);", trade(0, before))
        wait_until(lambda: s.js("return window.__tapeInsertions.length;") == 1, 5, "the first print")
        s.js(WATCH_TAPE)
        s.js("for (const batch of arguments[0]) window.__depthdeckDispatch(batch);",
             [[["trade-update", trade(n, prices[n])] for n in range(k, k + 10)]
              for k in range(1, 61, 10)])
        wait_until(lambda: s.js("return document.querySelector('#tas-body td').textContent;")
                   == "T60", 5, "the batch on the tape")
        self.assertEqual(s.js("return window.__tapeInsertions.map((i) => i.n);"), [60])
        s.js("window.__depthdeckDispatch(arguments[0]);",
             [["trade-update", trade(n, prices[n])] for n in range(61, 330)])
        wait_until(lambda: s.js("return document.querySelector('#tas-body td').textContent;")
                   == "T329", 5, "the second batch on the tape")
        rows = s.js(TAPE)
        expected = []
        for n in range(329, 129, -1):
            cls = ("tas-flat" if prices[n] == prices[n - 1]
                   else "tas-up" if prices[n] > prices[n - 1] else "tas-down")
            expected.append({"cls": cls, "cells": [["", f"T{n}"], [cls, price_text(prices[n])],
                                                   [cls, str(n + 1)],
                                                   ["", "" if n % 5 == 0 else "IEX"]]})
        self.assertEqual(rows, expected)
        self.assertEqual(s.js("return document.getElementById('tas-body').innerHTML.includes('class=\"\"');"),
                         False, "a cell with an empty class attribute")

    def test_a_print_that_cannot_be_shown_leaves_the_others_on_the_tape(self):
        s = self.stack
        s.js("document.getElementById('tas-body').replaceChildren();")
        s.js(WATCH_TAPE)
        s.js("window.__depthdeckDispatch(arguments[0]);",
             [["trade-update", trade(1, 10.0)], ["trade-update", {"time": "bad", "size": 5}],
              ["trade-update", trade(2, 10.01)]])
        wait_until(lambda: s.js("return window.__tapeInsertions.length;") == 1, 5, "the tape drawn")
        self.assertEqual([[c[1] for c in r["cells"]][:3] for r in s.js(TAPE)],
                         [["T2", "10.01", "3"], ["T1", "10.00", "2"]])

    def test_tape_is_drawn_at_most_once_a_frame_and_20_times_a_second(self):
        s = self.stack
        s.js(WATCH_TAPE)
        # A print every 4 ms for two seconds, each in its own event script.
        elapsed = s.session.execute_async(
            """const done = arguments[0]; let n = 0; const t0 = performance.now();
               const timer = setInterval(() => {
                 window.__depthdeckDispatch([['trade-update',
                   {time: 'R' + n, price: 10 + (n % 3) / 100, size: ++n, exchange: 'IEX'}]]);
                 if (performance.now() - t0 >= 2000) {
                   clearInterval(timer);
                   requestAnimationFrame(() => requestAnimationFrame(() => requestAnimationFrame(
                     () => done(performance.now() - t0))));
                 }
               }, 4);""", timeout=30)
        times = s.js("return window.__tapeInsertions.map((i) => i.t);")
        self.assertGreater(len(times), 5, "the tape was drawn")
        # Frame times 1000/20 ms apart or more (whole milliseconds: 49 may be 49.3 rounded
        # down); so at most 21 frame times fit in any second (20 of a 60-Hz display, plus one
        # on the boundary when rounded).
        gaps = [b - a for a, b in zip(times, times[1:])]
        self.assertGreaterEqual(min(gaps), 49, f"tape draws {gaps}")
        most = max(sum(1 for t in times if start <= t < start + 1000) for start in times)
        self.assertLessEqual(most, 21, f"{len(times)} draws in {elapsed:.0f} ms")


if __name__ == "__main__":
    unittest.main()
