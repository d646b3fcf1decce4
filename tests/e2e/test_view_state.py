"""The remembered view: the window's size, depth, switches, zoom and last symbol survive a
restart; the zoom keys; the plain depth keys; keyboard symbol entry; the shortcut list; and a
view file with unusable values clamped to a window on the screen. One display, one simulator,
one HOME; the viewer is started three times."""

from __future__ import annotations

import configparser
import json
import os
import shutil
import stat
import subprocess
import time
import unittest

from harness import (Keys, Stack, WebDriverError, artifacts_dir, pid_alive,
                     skip_unless_binaries, viewer_binary, wait_until)

F1 = "\ue031"
DESKTOP_ENTRY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "desktop",
                             "data", "com.korvane.depthdeck.desktop")


class ViewState(unittest.TestCase):
    stack: Stack

    @classmethod
    def setUpClass(cls):
        skip_unless_binaries()
        cls.stack = Stack("view").start(cls.args)
        cls.addClassCleanup(cls.stack.stop)

    @staticmethod
    def args(sim, *extra):
        return [*extra, "--remote", sim.l2_url, "--luld-ws-url", sim.luld_url]

    def setUp(self):
        self.s = self.stack

    @property
    def view_path(self):
        return os.path.join(self.s.home, ".config", "korvane", "depthdeck-view.json")

    def read_view(self):
        with open(self.view_path, encoding="utf-8") as f:
            return json.load(f)

    def value(self, element_id):
        return self.s.js("return document.getElementById(arguments[0]).value;", element_id)

    def checked(self, element_id):
        return self.s.js("return document.getElementById(arguments[0]).checked;", element_id)

    def active(self):
        return self.s.js("return document.activeElement ? document.activeElement.id : '';")

    def focus_page(self):
        self.s.js("document.activeElement && document.activeElement.blur();")
        self.assertEqual(self.active(), "")

    def css_width(self):
        """The page's width in CSS pixels: the window's width divided by the zoom."""
        return self.s.js("return document.documentElement.clientWidth;")

    def screenshot(self, name):
        """The whole X screen, for looking at (WebKitWebDriver's own screenshot stalls after
        function keys and on a zoomed page)."""
        if shutil.which("import") is not None:
            subprocess.run(["import", "-display", self.s.display.name, "-window", "root",
                            os.path.join(artifacts_dir(), name)], timeout=20, check=False)

    def close_with_ctrl_q(self):
        s = self.s
        pid = s.viewer_pid
        self.focus_page()
        try:
            s.session.key_chord(Keys.CONTROL, "q")
        except WebDriverError:
            pass  # the window may be gone before the driver answers
        wait_until(lambda: not pid_alive(pid), 10, "the viewer to exit after Ctrl+Q")
        s.session.delete()  # the driver allows one session at a time

    def restart(self, *extra):
        s = self.s
        s.session = s.driver.session(viewer_binary(), self.args(s.sim, *extra))
        s.viewer_pid = s._find_viewer()
        s.track()
        # The page has filled its controls once get_view has answered.
        wait_until(lambda: s.js("return document.activeElement !== document.body || "
                                "document.getElementById('connect-btn').disabled === false;"),
                   10, "the page to initialise")
        time.sleep(0.3)

    def test_01_first_start_defaults_and_window_class(self):
        s = self.s
        self.assertIn(f"View file {self.view_path} not found; using the default view",
                      s.driver.log())
        self.assertEqual((s.text("depth-value"), self.value("symbol-input")), ("15", ""))
        self.assertEqual(s.session.invoke("get_view")["ok"],
                         {"last_symbol": None, "zoom_percent": 100, "luld_enabled": False,
                          "options": {}})
        # The window's WM_CLASS is what the desktop entry promises.
        entry = configparser.ConfigParser(interpolation=None)
        entry.read(DESKTOP_ENTRY, encoding="utf-8")
        wm_class = entry["Desktop Entry"]["StartupWMClass"]
        if shutil.which("xwininfo") is not None:
            tree = subprocess.run(["xwininfo", "-root", "-children", "-display", s.display.name],
                                  capture_output=True, text=True, timeout=10).stdout
            self.assertIn(f'("{wm_class}" "{wm_class}")', tree)

    def test_02_a_letter_on_the_ladder_starts_symbol_entry(self):
        s = self.s
        s.session.click(s.session.find("book-container"))
        self.assertNotEqual(self.active(), "symbol-input")
        s.session.key_chord("m")
        self.assertEqual(self.active(), "symbol-input")
        self.assertEqual(self.value("symbol-input"), "m")
        s.session.key_chord("s")  # typing goes on in the field
        s.session.send_keys(s.session.find("symbol-input"), "ft\n")
        s.wait_text("status-text", "MSFT", timeout=10)
        # Inside a text field a letter is just text.
        s.session.click(s.session.find("settings-btn"))
        wait_until(lambda: self.active() == "settings-apikey", 5, "the settings dialog")
        s.session.key_chord("q")
        self.assertEqual(self.active(), "settings-apikey")
        s.session.key_chord(Keys.ESCAPE)
        # Ctrl+L takes the focus to the symbol field with its text selected.
        self.focus_page()
        s.session.key_chord(Keys.CONTROL, "l")
        self.assertEqual(self.active(), "symbol-input")
        self.assertEqual(s.js("const f = document.getElementById('symbol-input');"
                              "return [f.selectionStart, f.selectionEnd];"), [0, 4])

    def test_04_shortcut_list(self):
        s = self.s
        hidden = lambda: "hidden" in s.cls("help-overlay").split()  # noqa: E731
        self.assertTrue(hidden())
        s.session.click(s.session.find("help-btn"))
        wait_until(lambda: not hidden(), 5, "the ? button to show the shortcuts")
        self.assertIn("Ctrl+0", s.text("help-keys"))
        s.session.click(s.session.find("help-close"))
        wait_until(hidden, 5, "Close to hide the list")
        self.focus_page()
        s.session.key_chord(F1)
        wait_until(lambda: not hidden(), 5, "F1 to show the shortcuts")
        s.session.key_chord("a")  # no symbol entry behind the list
        self.assertEqual(self.value("symbol-input"), "MSFT")
        s.session.key_chord(Keys.ESCAPE)
        wait_until(hidden, 5, "Escape to close the list")
        self.assertIn("hidden", s.cls("settings-overlay"), "Escape did not open the settings")
        s.session.key_chord(F1)
        wait_until(lambda: not hidden(), 5, "F1 to show the shortcuts again")
        s.session.key_chord(F1)
        wait_until(hidden, 5, "F1 to hide the shortcuts")

    def test_03_zoom_keys_and_plain_depth_keys(self):
        s = self.s
        self.focus_page()
        width_100 = self.css_width()
        # Plain keys change the depth.
        for key in ("+", "+", "=", "-"):
            s.session.key_chord(key)
        self.assertEqual(s.text("depth-value"), "17")
        # With Ctrl the same keys zoom and leave the depth alone.
        s.session.key_chord(Keys.CONTROL, "=")
        wait_until(lambda: s.session.invoke("get_view")["ok"]["zoom_percent"] == 110, 5, "110 %")
        s.session.key_chord(Keys.CONTROL, "+")
        s.session.key_chord(Keys.CONTROL, "+")
        wait_until(lambda: s.session.invoke("get_view")["ok"]["zoom_percent"] == 130, 5, "130 %")
        self.assertAlmostEqual(self.css_width(), width_100 / 1.3, delta=2)
        s.session.key_chord(Keys.CONTROL, "-")
        wait_until(lambda: s.session.invoke("get_view")["ok"]["zoom_percent"] == 120, 5, "120 %")
        s.session.key_chord(Keys.CONTROL, "0")
        wait_until(lambda: s.session.invoke("get_view")["ok"]["zoom_percent"] == 100, 5, "100 %")
        self.assertAlmostEqual(self.css_width(), width_100, delta=1)
        for _ in range(30):
            s.session.key_chord(Keys.CONTROL, "-")
        wait_until(lambda: s.session.invoke("get_view")["ok"]["zoom_percent"] == 50, 5, "50 %")
        # Back to 100 %: WebKitWebDriver's pointer actions miss their target on a zoomed page.
        s.session.key_chord(Keys.CONTROL, "0")
        wait_until(lambda: s.session.invoke("get_view")["ok"]["zoom_percent"] == 100, 5, "100 %")
        self.assertEqual(s.text("depth-value"), "17")
        self.assertEqual(s.js("return document.getElementById('depth-slider').value;"), "17")

    def test_05_resize_switches_close_and_find_them_back(self):
        s = self.s
        s.session.set_window_rect(width=900, height=600)
        wait_until(lambda: (s.session.window_rect()["width"], s.session.window_rect()["height"])
                   == (900, 600), 5, "the window at 900x600")
        s.session.click(s.session.find("stats-checkbox"))
        s.session.click(s.session.find("aot-checkbox"))
        s.session.click(s.session.find("luld-checkbox"))
        self.assertEqual([self.checked(i) for i in ("stats-checkbox", "aot-checkbox", "luld-checkbox")],
                         [False, True, True])
        self.focus_page()
        s.session.key_chord(Keys.CONTROL, "=")
        s.session.key_chord(Keys.CONTROL, "+")
        # Written within about a second of the changes, before any close. The file may be
        # written once between the switches and the zoom keys: wait for the write after both.
        wait_until(lambda: os.path.exists(self.view_path)
                   and self.read_view().get("luld_enabled")
                   and self.read_view().get("zoom_percent") == 120,
                   5, "the view file to be written")
        self.assertEqual(stat.S_IMODE(os.stat(self.view_path).st_mode), 0o600)
        view = self.read_view()
        self.assertEqual((view["window_width"], view["window_height"]), (900, 600))
        self.assertEqual((view["depth"], view["stats_visible"], view["always_on_top"],
                          view["zoom_percent"], view["last_symbol"]), (17, False, True, 120, "MSFT"))
        subscribes = s.sim.received().count('l2 {"action":"subscribe","symbol":"MSFT"}')

        self.close_with_ctrl_q()
        self.restart()

        rect = s.session.window_rect()
        self.assertEqual((rect["width"], rect["height"]), (900, 600))
        self.assertEqual(s.text("depth-value"), "17")
        self.assertEqual(s.session.invoke("get_state")["ok"]["depth"], 17)
        self.assertEqual([self.checked(i) for i in ("stats-checkbox", "aot-checkbox", "luld-checkbox")],
                         [False, True, True])
        self.assertEqual(s.js("return document.getElementById('stats-bar').style.display;"), "none")
        self.assertEqual(s.session.invoke("get_view")["ok"]["zoom_percent"], 120)
        self.assertAlmostEqual(self.css_width(), 900 / 1.2, delta=2)
        # The last symbol is filled in, not connected.
        self.assertEqual(self.value("symbol-input"), "MSFT")
        self.assertEqual(s.text("status-text"), "Disconnected")
        time.sleep(0.5)
        self.assertEqual(s.sim.received().count('l2 {"action":"subscribe","symbol":"MSFT"}'),
                         subscribes)
        self.assertEqual(self.active(), "symbol-input")
        self.screenshot("view-restored.png")
        s.js("document.getElementById('help-btn').click();")  # pointer actions miss when zoomed
        wait_until(lambda: "hidden" not in s.cls("help-overlay").split(), 5, "the shortcut list")
        self.screenshot("view-shortcuts.png")
        s.js("document.getElementById('help-close').click();")

    def test_06_unusable_values_are_clamped_and_the_command_line_wins(self):
        s = self.s
        self.close_with_ctrl_q()
        view = self.read_view()
        view.update({"window_width": 5000, "window_height": 4000, "window_x": 9000,
                     "window_y": 9000, "zoom_percent": 1000, "depth": 3,
                     "from_a_newer_version": {"kept": True}})
        with open(self.view_path, "w", encoding="utf-8") as f:
            json.dump(view, f)

        self.restart("abat", "--depth", "30")
        log = s.driver.log()
        self.assertIn("unusable values replaced", log)
        rect = s.session.window_rect()
        self.assertLessEqual(rect["width"], 1280)
        self.assertLessEqual(rect["height"], 800)
        self.assertTrue(0 <= rect["x"] < 1280 and 0 <= rect["y"] < 800, rect)
        self.assertEqual(s.session.invoke("get_view")["ok"]["zoom_percent"], 300)
        self.assertEqual(s.text("depth-value"), "30")  # --depth wins over the file
        s.wait_text("status-text", "ABAT", timeout=10)  # a symbol given on the command line connects
        self.close_with_ctrl_q()

        view = self.read_view()
        self.assertEqual(view["from_a_newer_version"], {"kept": True})
        self.assertEqual(view["last_symbol"], "ABAT")
        self.assertEqual(view["zoom_percent"], 300)
        self.assertLessEqual(view["window_width"], 1280)

        # A malformed file: the defaults and one warning.
        with open(self.view_path, "w", encoding="utf-8") as f:
            f.write('{"depth": ')
        self.restart()
        self.assertIn("is malformed; using the default view", s.driver.log())
        self.assertEqual(s.text("depth-value"), "15")
        self.assertEqual(s.session.invoke("get_view")["ok"]["zoom_percent"], 100)


if __name__ == "__main__":
    unittest.main(verbosity=2)
