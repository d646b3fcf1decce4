"""The viewer started with a symbol on the command line against a simulator that requires an API
key: auto-connect, the settings dialog (opening, filling, keys inside it, saving the file) and
the reconnect with the saved key, then Ctrl+W ending the process."""

from __future__ import annotations

import json
import os
import stat
import time
import unittest

from harness import Keys, Stack, WebDriverError, pid_alive, skip_unless_binaries, wait_until

API_KEY = "e2e-key-7Qx"
SUBSCRIBE_ABAT_L2 = 'l2 {"action":"subscribe","symbol":"ABAT"}'


class StartupAndSettings(unittest.TestCase):
    stack: Stack

    @classmethod
    def setUpClass(cls):
        skip_unless_binaries()
        cls.stack = Stack("settings", sim_args=["--mode", "scripted", "--api-key", API_KEY]).start(
            lambda sim: ["  abat  ", "--remote", sim.l2_url, "--luld-ws-url", sim.luld_url,
                         "--api-key", API_KEY, "--luld-enabled"])
        cls.addClassCleanup(cls.stack.stop)
        wait_until(lambda: cls.stack.js("return document.readyState === 'complete' && "
                                        "!!window.depthdeck;"), 15, "the page to load")

    def setUp(self):
        self.s = self.stack

    @property
    def settings_path(self):
        return os.path.join(self.s.home, ".config", "korvane", "depthdeck-gui.json")

    def dialog_open(self):
        return "hidden" not in self.s.cls("settings-overlay").split()

    def field(self, element_id):
        return self.s.js("return document.getElementById(arguments[0]).value;", element_id)

    def subscribes(self):
        return self.s.sim.received().count(SUBSCRIBE_ABAT_L2)

    def replace_field(self, element_id, text):
        element = self.s.session.find(element_id)
        self.s.session.clear(element)
        self.s.session.send_keys(element, text)

    def test_01_symbol_from_command_line(self):
        s = self.s
        s.wait_text("status-text", "ABAT", timeout=15)
        wait_until(lambda: s.text("connect-btn") == "Disconnect", 5, "the Disconnect label")
        self.assertEqual(s.cls("status-dot"), "connected")
        wait_until(lambda: self.subscribes() == 1, 10, "the L2 subscribe for ABAT")
        self.assertEqual(s.sim.connections()["l2_total"], 1)
        state = s.session.invoke("get_state")["ok"]
        self.assertEqual((state["symbol"], state["connected"], state["depth"]), ("ABAT", True, 15))
        # The LULD feed comes up with the start-up session, usually before the page has loaded:
        # its status event still reaches the page.
        wait_until(lambda: s.cls("luld-dot") == "luld-dot connected", 10, "the LULD dot")

    def test_01b_luld_box_is_ticked_at_load_and_one_click_turns_the_feed_off(self):
        s = self.s
        self.assertTrue(s.session.invoke("get_state")["ok"]["luld_enabled"])
        self.assertTrue(s.js("return document.getElementById('luld-checkbox').checked;"))
        s.session.click(s.session.find("luld-checkbox"))
        wait_until(lambda: s.sim.connections()["luld"] == 0, 5, "the LULD connection to close")
        self.assertFalse(s.session.invoke("get_state")["ok"]["luld_enabled"])
        self.assertFalse(s.js("return document.getElementById('luld-checkbox').checked;"))
        wait_until(lambda: s.cls("luld-dot") == "luld-dot disconnected", 5, "the LULD dot off")

    def test_02_dialog_opens_filled_from_get_settings(self):
        s = self.s
        self.assertFalse(self.dialog_open())
        s.session.key_chord(Keys.CONTROL, ",")
        wait_until(self.dialog_open, 5, "Ctrl+, to open the dialog")
        expected = {"remote": s.sim.l2_url, "api_key": API_KEY, "luld_ws_url": s.sim.luld_url,
                    "remote_source": "command line", "luld_ws_url_source": "command line"}
        self.assertEqual(s.session.invoke("get_settings")["ok"], expected)
        self.assertEqual((self.field("settings-remote"), self.field("settings-apikey"),
                          self.field("settings-luld")),
                         (expected["remote"], expected["api_key"], expected["luld_ws_url"]))
        self.assertEqual(s.js("return document.activeElement.id;"), "settings-apikey")
        self.assertEqual(s.js("return document.getElementById('settings-apikey').type;"), "password")

        s.session.key_chord(Keys.ESCAPE)
        wait_until(lambda: not self.dialog_open(), 5, "Escape to close the dialog")
        s.session.key_chord(Keys.ESCAPE)
        wait_until(self.dialog_open, 5, "Escape to open the dialog")
        s.session.click(s.session.find("settings-cancel"))
        wait_until(lambda: not self.dialog_open(), 5, "Cancel to close the dialog")

        s.js("document.getElementById('settings-remote').value = 'stale';")
        s.session.click(s.session.find("settings-btn"))
        wait_until(self.dialog_open, 5, "the gear to open the dialog")
        wait_until(lambda: self.field("settings-remote") == expected["remote"], 5,
                   "the fields to be filled again")

    def test_03_depth_keys_are_text_inside_the_dialog(self):
        s = self.s
        self.assertTrue(self.dialog_open())
        key_field = s.session.find("settings-apikey")
        s.session.send_keys(key_field, "-=+")
        self.assertEqual(self.field("settings-apikey"), API_KEY + "-=+")
        self.assertEqual(s.text("depth-value"), "15")
        self.assertEqual(s.js("return document.getElementById('depth-slider').value;"), "15")
        s.session.click(s.session.find("apikey-toggle"))
        self.assertEqual(s.js("return document.getElementById('settings-apikey').type;"), "text")
        self.assertEqual(s.session.attribute(s.session.find("apikey-toggle"), "title"), "Hide key")

    def test_03b_tab_stays_inside_the_open_dialog(self):
        s = self.s
        self.assertTrue(self.dialog_open())
        order = ["settings-remote", "settings-luld", "settings-apikey", "apikey-toggle",
                 "view-tape-coloring", "view-block-size", "view-min-size", "view-luld-warn",
                 "view-luld-alert", "view-size-flash", "view-flash-min-pct",
                 "view-flash-min-shares", "settings-save", "settings-cancel"]
        focused = lambda: s.js("return document.activeElement.id;")  # noqa: E731
        s.js("document.getElementById('settings-remote').focus();")
        forward = []
        for _ in range(len(order) + 2):
            s.session.key_chord(Keys.TAB)
            forward.append(focused())
        self.assertEqual(forward, order[1:] + order[:3])
        backward = []
        for _ in range(4):
            s.session.key_chord(Keys.SHIFT, Keys.TAB)
            backward.append(focused())
        self.assertEqual(backward, ["settings-luld", "settings-remote", "settings-cancel",
                                    "settings-save"])
        # The controls behind the dialog take neither the focus nor a click.
        self.assertEqual(s.js("document.getElementById('connect-btn').focus();"
                              "document.getElementById('symbol-input').focus();"
                              "return document.activeElement.id;"), "settings-save")
        self.assertEqual(s.js(
            "const r = document.getElementById('connect-btn').getBoundingClientRect();"
            "const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);"
            "return hit.id;"), "settings-overlay")
        self.assertTrue(s.js("return document.getElementById('toolbar').inert === true;"))
        # The eye is drawn, not a character that may have no glyph.
        self.assertEqual(s.js("return document.getElementById('apikey-toggle').textContent.trim();"), "")
        self.assertEqual(s.js("return document.querySelectorAll('#apikey-toggle svg').length;"), 1)
        self.assertEqual(s.session.attribute(s.session.find("apikey-toggle"), "title"), "Hide key")
        s.js("document.getElementById('settings-apikey').focus();")

    def save_and_wait_closed(self):
        self.s.session.click(self.s.session.find("settings-save"))
        wait_until(lambda: not self.dialog_open(), 5, "Save to close the dialog")

    def test_04_save_writes_file_and_reconnects_with_key(self):
        s = self.s
        new_luld = s.sim.luld_url + "?feed=e2e"

        # A wrong key first: written, and the restarted session is refused by the relay.
        self.replace_field("settings-remote", "  " + s.sim.l2_url + "  ")
        self.replace_field("settings-luld", new_luld)
        self.replace_field("settings-apikey", "wrong-key")
        self.save_and_wait_closed()
        with open(self.settings_path, encoding="utf-8") as f:
            self.assertIn('"api_key": "wrong-key"', f.read())
        time.sleep(1.5)
        self.assertEqual(s.sim.connections()["l2_total"], 1)
        self.assertEqual(self.subscribes(), 1)

        # The right key: the connected session starts again and subscribes again.
        s.session.key_chord(Keys.CONTROL, ",")
        wait_until(self.dialog_open, 5, "the dialog to open")
        self.assertEqual(self.field("settings-apikey"), "wrong-key")
        self.assertEqual(self.field("settings-remote"), s.sim.l2_url)  # trimmed on save
        self.replace_field("settings-apikey", API_KEY)
        self.save_and_wait_closed()

        with open(self.settings_path, "rb") as f:
            content = f.read()
        expected = ('{\n  "remote": "%s",\n  "api_key": "%s",\n  "luld_ws_url": "%s"\n}'
                    % (s.sim.l2_url, API_KEY, new_luld)).encode()
        self.assertEqual(content, expected)
        self.assertEqual(json.loads(content),
                         {"remote": s.sim.l2_url, "api_key": API_KEY, "luld_ws_url": new_luld})
        self.assertEqual(stat.S_IMODE(os.stat(self.settings_path).st_mode), 0o600)

        wait_until(lambda: s.sim.connections()["l2_total"] == 2, 10, "a second L2 handshake")
        wait_until(lambda: self.subscribes() == 2, 10, "a second subscribe for ABAT")
        self.assertEqual(s.sim.connections()["l2"], 1)
        self.assertEqual(s.text("status-text"), "ABAT")
        self.assertEqual(s.session.invoke("get_settings")["ok"],
                         {"remote": s.sim.l2_url, "api_key": API_KEY, "luld_ws_url": new_luld,
                          "remote_source": "settings file", "luld_ws_url_source": "settings file"})
        # Neither key ever reached the log, although both travelled in connection URLs.
        log = s.driver.log()
        # Where the URLs in use came from: the command line at start, the file after the saves.
        self.assertIn("Relay URL %s (command line); LULD URL %s (command line)"
                      % (s.sim.l2_url, s.sim.luld_url), log)
        self.assertIn("Relay URL %s (settings file); LULD URL %s (settings file)"
                      % (s.sim.l2_url, new_luld), log)
        self.assertIn("L2 WS connect failed", log)  # the refused attempt was logged ...
        self.assertNotIn(API_KEY, log)  # ... without its key
        self.assertNotIn("wrong-key", log)

    def test_05_ctrl_w_closes_the_window_and_ends_the_process(self):
        s = self.s
        pid = s.viewer_pid
        self.assertIsNotNone(pid, "viewer process not found")
        self.assertTrue(pid_alive(pid))
        helpers = [p for p in s.track() if p != pid]
        self.assertTrue(helpers, "the viewer's WebKit processes were not found")
        s.session.click(s.session.find("connect-btn"))  # focus away from any text field
        s.wait_text("status-text", "Disconnected")
        try:
            s.session.key_chord(Keys.CONTROL, "w")
        except WebDriverError:
            pass  # the window may be gone before the driver answers
        wait_until(lambda: not pid_alive(pid), 10, "the viewer process to exit")
        wait_until(lambda: not s.live_tracked(), 10, "the WebKit processes to exit")
        s.session.closed = True  # the window is gone with the process


if __name__ == "__main__":
    unittest.main(verbosity=2)
