"""A window that cannot be misread, whatever its size and zoom: no number is cut at 50 % to
200 % zoom in a small, the default and a large window (with and without the volume-at-price
columns); the toolbar keeps to two rows; the ladder keeps ten rows or says how to see the rest;
a level never becomes a stack of sizes without venues; a wide window keeps a level on one line;
a status message does not move the book. Then the keys: the switches, the ladder's paging, the
help with the page beneath inert, the replay's keys and Disconnect. One window throughout."""

from __future__ import annotations

import os
import shutil
import subprocess
import unittest

from harness import Keys, Stack, artifacts_dir, skip_unless_binaries, wait_until
import pagelayout

ZOOMS = (50, 100, 150, 200)
SIZES = ((500, 300), (760, 450), (1400, 950))
EXCHANGES = ["NSDQ", "ARCA", "EDGX", "ABCDEFGH", ""]

# Records every bridge call the page makes.
RECORDER = r"""
if (!window.__calls) {
  window.__calls = [];
  const handler = window.webkit.messageHandlers.depthdeck;
  const post = handler.postMessage;
  handler.postMessage = function (message) {
    window.__calls.push({cmd: message.cmd, args: message.args});
    return post.call(this, message);
  };
}
"""

# The right edge of the first bid size's text and the left edge of the bid price's text.
SIZE_TO_PRICE = r"""
const row = document.querySelector('#book-body tr');
const edge = (td, side) => { const r = document.createRange(); r.selectNodeContents(td);
                             return r.getBoundingClientRect()[side]; };
return edge(row.querySelector('td.bid-price'), 'left') - edge(row.cells[row.cells.length > 7 ? 1 : 0], 'right');
"""


def book(levels: int = 20) -> dict:
    """A snapshot with the longest texts: eight-digit sizes, 1234.56 prices, eight-letter venues,
    and levels quoted by one to four venues."""
    bids, asks = [], []
    position = 0
    for i in range(levels):
        for v in range(1 + i % 4):
            size = 99999999 if (i, v) == (0, 0) else 100 * (i + 1) * (v + 3) + 22000 * (v == 1)
            bids.append({"position": position, "price": round(1234.56 - i * 0.01, 2), "size": size,
                         "exchange": EXCHANGES[(i + v) % len(EXCHANGES)]})
            asks.append({"position": position, "price": round(1234.57 + i * 0.01, 2), "size": size,
                         "exchange": EXCHANGES[(i + v + 2) % len(EXCHANGES)]})
            position += 1
    return {"type": "snapshot", "bids": bids, "asks": asks}


class ReadableLayout(unittest.TestCase):
    stack: Stack

    @classmethod
    def setUpClass(cls):
        skip_unless_binaries()
        cls.stack = Stack("layout", screen="1600x1000x24").start(
            lambda sim: ["ABAT", "--remote", sim.l2_url, "--luld-ws-url", sim.luld_url])
        cls.addClassCleanup(cls.stack.stop)
        s = cls.stack
        wait_until(lambda: s.text("status-text") == "ABAT", 15, "the session")
        wait_until(lambda: s.sim.connections()["l2"] == 1, 10, "the L2 connection")
        s.js(RECORDER)
        prints = [{"type": "trade", "time": f"09:30:{n:02d}.123", "price": 1234.56 + (n % 3) / 100,
                   "size": 2500000 if n % 7 == 0 else 300 + n, "exchange": "DARK-ATS"}
                  for n in range(40)]
        s.sim.push_l2(book(), *prints, {"type": "rt_volume", "total_volume": 123456789,
                                        "vwap": 1234.5678})
        wait_until(lambda: s.js("return document.querySelectorAll('#book-body tr').length;") > 30,
                   10, "the ladder")
        wait_until(lambda: s.text("stat-vol") == "123.5M", 10, "the volume")

    def setUp(self):
        self.s = self.stack

    def zoom(self, percent: int) -> None:
        s = self.s
        s.session.invoke("zoom", {"direction": "reset"})
        for _ in range(abs(percent - 100) // 10):
            s.session.invoke("zoom", {"direction": "in" if percent > 100 else "out"})
        wait_until(lambda: abs(s.js("return window.innerWidth;") * percent / 100
                               - s.session.window_rect()["width"]) < 40, 5, f"{percent} %")

    def size(self, width: int, height: int) -> None:
        s = self.s
        s.session.set_window_rect(width=width, height=height)
        s.session.invoke("zoom", {"direction": "reset"})
        wait_until(lambda: s.js("return [window.innerWidth, window.innerHeight];")
                   == [width, height], 5, f"a {width}x{height} window")

    def screenshot(self, name: str) -> None:
        if shutil.which("import") is not None:
            subprocess.run(["import", "-display", self.s.display.name, "-window", "root",
                            os.path.join(artifacts_dir(), name)], timeout=20, check=False)

    def settle(self) -> None:
        """Two animation frames: layout and the ladder's redraw after a width change are done."""
        self.s.session.execute_async("const done = arguments[0];"
                                     "requestAnimationFrame(() => requestAnimationFrame(() => done(1)));")

    def test_1_no_number_is_cut_at_any_size_and_zoom(self):
        s = self.s
        problems = []
        try:
            for width, height in SIZES:
                self.size(width, height)
                for vap in (False, True):
                    s.js("const c = document.getElementById('vap-checkbox');"
                         "if (c.checked !== arguments[0]) c.click();", vap)
                    for percent in ZOOMS:
                        self.zoom(percent)
                        self.settle()
                        where = f"{width}x{height} at {percent} %{' with VAP' if vap else ''}"
                        numbers = s.js(pagelayout.CUT_NUMBERS)
                        self.assertGreater(numbers["checked"], 5, where)
                        problems += [f"{where}: {c}" for c in numbers["cut"]]
                        shape = s.js(pagelayout.LADDER_AND_TOOLBAR)
                        if shape["toolbar_rows"] > 2:
                            problems.append(f"{where}: toolbar of {shape['toolbar_rows']} rows")
                        if shape["visible_rows"] < 10 and not shape["hint"]:
                            problems.append(f"{where}: {shape['visible_rows']} ladder rows, no hint")
                        if shape["unlabelled"]:
                            problems.append(f"{where}: {shape['unlabelled']} rows with a size alone "
                                            f"(columns {shape['headers']})")
                        if percent in (100, 200) and (width, height) != (1400, 950):
                            self.screenshot(f"layout-{width}x{height}-{percent}{'-vap' if vap else ''}.png")
            # Wide: a level reads as one line, its size near its price.
            self.size(1400, 950)
            s.js("const c = document.getElementById('vap-checkbox'); if (c.checked) c.click();")
            self.settle()
            self.assertLess(s.js(SIZE_TO_PRICE), 160, "the bid size far from its price")
            self.screenshot("layout-1400x950-100.png")
        finally:
            self.size(760, 450)
        self.assertEqual(problems, [])

    def test_2_a_status_message_does_not_move_the_book(self):
        s = self.s
        top = "return document.getElementById('book-container').getBoundingClientRect().top;"
        before = s.js(top)
        message = "Connection refused (a long reason that would have wrapped the toolbar)"
        s.js("window.__depthdeckDispatch([['feed-status', "
             "{feed: 'l2', state: 'down', error: arguments[0]}]]);", message)
        wait_until(lambda: s.text("feed-error") == message, 5, "the reason shown")
        self.assertEqual(s.js("return document.getElementById('feed-error').closest('#footer') !== null;"),
                         True)
        self.assertEqual(s.js(top), before)
        self.assertEqual(s.js(pagelayout.LADDER_AND_TOOLBAR)["toolbar_rows"], 1)
        s.js("window.__depthdeckDispatch([['feed-status', {feed: 'l2', state: 'live', error: null}]]);")
        wait_until(lambda: s.js("return document.getElementById('feed-error').hidden;"), 5,
                   "the reason gone")

    def test_3_keys(self):
        s = self.s
        checked = lambda i: s.js("return document.getElementById(arguments[0]).checked;", i)  # noqa: E731
        active = lambda: s.js("return document.activeElement ? document.activeElement.id : '';")  # noqa: E731
        s.js("document.getElementById('symbol-input').focus();")
        # The switches, also from the symbol field, which takes no letter from them.
        for key, box in (("s", "stats-checkbox"), ("a", "aot-checkbox"), ("l", "luld-checkbox"),
                         ("v", "vap-checkbox")):
            was = checked(box)
            s.session.key_chord(Keys.ALT, key)
            wait_until(lambda: checked(box) != was, 5, f"Alt+{key} to flip {box}")
            s.session.key_chord(Keys.ALT, key)
            wait_until(lambda: checked(box) == was, 5, f"Alt+{key} to flip {box} back")
        self.assertEqual(s.js("return document.getElementById('symbol-input').value;"), "ABAT")
        # PageDown pages the ladder, Home goes back to the inside; not while typing a symbol.
        scroll = "return document.getElementById('book-container').scrollTop;"
        s.session.key_chord(Keys.PAGE_DOWN)
        self.assertEqual(s.js(scroll), 0)
        s.js("document.activeElement.blur();")
        s.session.key_chord(Keys.PAGE_DOWN)
        wait_until(lambda: s.js(scroll) > 100, 5, "PageDown to scroll the ladder")
        s.session.key_chord(Keys.PAGE_UP)
        s.session.key_chord(Keys.PAGE_DOWN)
        s.session.key_chord(Keys.HOME)
        wait_until(lambda: s.js(scroll) == 0, 5, "Home to scroll back")
        # "?" opens the help; everything beneath it is inert until it closes.
        s.session.key_chord("?")
        wait_until(lambda: "hidden" not in s.cls("help-overlay").split(), 5, "? to open the help")
        self.assertEqual(s.js("return [document.querySelector('main').inert, "
                              "document.getElementById('toolbar').inert, "
                              "document.querySelectorAll('main h1').length];"), [True, True, 1])
        self.assertIn("L1", s.text("help-legend"))
        self.assertIn("Alt+D", s.text("help-keys"))
        s.session.key_chord(Keys.ESCAPE)
        wait_until(lambda: "hidden" in s.cls("help-overlay").split(), 5, "Escape to close it")
        self.assertEqual(s.js("return document.querySelector('main').inert;"), False)
        self.assertNotEqual(active(), "symbol-input")
        # A replay's keys: Space plays and pauses, the arrows seek 5 s, with Shift 60 s.
        s.js("window.__depthdeckDispatch([['replay-status', {state: 'playing', position_ms: 30000,"
             " span_ms: 600000, speed: 1, position_wall: null, start_wall: null, end_wall: null}]]);")
        wait_until(lambda: not s.js("return document.getElementById('replay-bar').hidden;"), 5,
                   "the replay bar")
        s.js("window.__calls.length = 0; document.activeElement.blur();")
        s.session.key_chord(" ")
        s.session.key_chord(Keys.ARROW_RIGHT)
        s.session.key_chord(Keys.SHIFT, Keys.ARROW_LEFT)
        s.session.key_chord(Keys.ARROW_LEFT)
        replay = lambda: [c["args"] for c in s.js("return window.__calls;")  # noqa: E731
                          if c["cmd"] == "replay_control"]
        wait_until(lambda: len(replay()) == 4, 5, "four replay commands")
        self.assertEqual(replay(), [{"action": "pause"}, {"action": "seek", "positionMs": 35000},
                                    {"action": "seek", "positionMs": 0},
                                    {"action": "seek", "positionMs": 25000}])

    def test_4_alt_d_disconnects(self):
        s = self.s
        # The replay status of test_3 only changed the page; a fresh page state for Disconnect.
        s.js("location.reload();")
        wait_until(lambda: s.js("return document.readyState === 'complete' && "
                                "document.getElementById('connect-btn').textContent === 'Disconnect';"),
                   15, "the page reloaded on the session")
        s.js("document.activeElement.blur();")
        s.session.key_chord(Keys.ALT, "d")
        s.wait_text("status-text", "Disconnected")
        wait_until(lambda: s.sim.connections()["l2"] == 0, 10, "the L2 connection to close")


if __name__ == "__main__":
    unittest.main(verbosity=2)
