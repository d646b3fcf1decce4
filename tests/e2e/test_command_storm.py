"""Command round trips from the page while the relay streams: for about half a minute, thousands
of get_settings, get_state and failing commands in eight parallel loops under the simulator's
market at 2,000 messages a second, then one round trip after the page has sent nothing for more
than ten seconds. The viewer must stay alive and every reply must be the right one."""

from __future__ import annotations

import time
import unittest

from harness import Stack, pid_alive, skip_unless_binaries, wait_until

# Eight loops, each a fixed mix of commands; every reply is checked against what that command
# must answer, so a reply that reached the wrong caller counts as a failure too.
STORM = r"""
const [loops, rounds, done] = arguments;
const bad = [];
let ok = 0;
const check = (what, cond, got) => { if (cond) ok++; else if (bad.length < 10) bad.push([what, got]); };
const one = async (i) => {
  const kind = i % 4;
  if (kind === 0) {
    const s = await window.depthdeck.invoke('get_settings', {});
    check('get_settings', s && typeof s.remote === 'string' && s.remote.includes('/api/ws/l2')
                          && typeof s.luld_ws_url === 'string', s);
  } else if (kind === 1) {
    const s = await window.depthdeck.invoke('get_state', {});
    check('get_state', s && s.symbol === 'ABAT' && s.connected === true && s.depth === 15, s);
  } else if (kind === 2) {
    try {
      const v = await window.depthdeck.invoke('set_depth', {});
      check('set_depth without depth', false, v);
    } catch (e) {
      check('set_depth without depth', e === 'command set_depth missing required key depth', e);
    }
  } else {
    try {
      const v = await window.depthdeck.invoke('no_such_command_' + i, {});
      check('unknown command', false, v);
    } catch (e) {
      check('unknown command', e === 'unknown command: no_such_command_' + i, e);
    }
  }
};
const loop = async (l) => { for (let r = 0; r < rounds; r++) await one(l + r); };
const started = performance.now();
Promise.all(Array.from({length: loops}, (_, l) => loop(l)))
  .then(() => done({ok, bad, ms: performance.now() - started}),
        (e) => done({ok, bad: bad.concat([['thrown', String(e)]]), ms: performance.now() - started}));
"""

# The allocator corruption this guards against took 12 to 30 s of such a storm to show.
STORM_SECONDS = 35

UPDATES = "return Number(document.getElementById('update-count').textContent.replace(/\\D/g, ''));"


class CommandStorm(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        skip_unless_binaries()
        cls.stack = Stack("storm", sim_args=("--rate", "2000")).start(
            lambda sim: ["ABAT", "--remote", sim.l2_url, "--luld-ws-url", sim.luld_url,
                         "--luld-enabled"])
        cls.addClassCleanup(cls.stack.stop)

    def test_round_trips_under_data_flow_and_after_idle(self):
        s = self.stack
        wait_until(lambda: s.js(UPDATES) > 100, 20, "market data on the page")
        loops, rounds = 8, 200
        total, bursts = 0, 0
        started = time.monotonic()
        while time.monotonic() - started < STORM_SECONDS:
            result = s.session.execute_async(STORM, loops, rounds, timeout=240)
            self.assertEqual(result["bad"], [], "replies that were wrong")
            self.assertEqual(result["ok"], loops * rounds)
            self.assertTrue(pid_alive(s.viewer_pid), "the viewer process died")
            total += result["ok"]
            bursts += 1
        print(f"{total} round trips in {time.monotonic() - started:.1f} s", flush=True)
        self.assertEqual(total, bursts * loops * rounds)
        moving = s.js(UPDATES)
        wait_until(lambda: s.js(UPDATES) > moving, 10, "the ladder still updating")

        # WebKit drops its script-message context after ten idle seconds and makes a new one.
        time.sleep(11)
        reply = s.session.invoke("get_state")
        self.assertEqual(reply.get("ok", {}).get("symbol"), "ABAT", reply)
        reply = s.session.invoke("set_depth", {"depth": "x"})
        self.assertIn("error", reply)
        self.assertTrue(pid_alive(s.viewer_pid), "the viewer process died")
        self.assertNotIn("pas panic", s.logs())


if __name__ == "__main__":
    unittest.main()
