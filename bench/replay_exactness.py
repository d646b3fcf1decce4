#!/usr/bin/env python3
"""How exactly a replay shows the live session (not a test; prints texts, asserts nothing).

    python3 bench/replay_exactness.py --viewer BUILD/desktop/depthdeck \
        --sim BUILD/tools/depthdeck-relay-sim

A live session against the scripted simulator (a book, forty moves of it 120 ms apart, a
reconnect, a few more moves) is recorded with --record; the statistics bar and the update count
of the live window are printed, then those of the recording replayed at --speed max and at 20x,
then those after three seeks to the middle of the recording (from the end, from the start, and
from the end again, the replay paused).
"""

from __future__ import annotations

import argparse
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))

from harness import Stack, wait_until  # noqa: E402

STATS = ("stat-pressure", "stat-zscore", "stat-delta", "stat-ticks", "update-count")


def depth(position, side, price, size, operation=0):
    return {"type": "depth", "position": position, "operation": operation, "side": side,
            "price": price, "size": size, "exchange": "NSDQ"}


def stats(stack: Stack) -> str:
    return "  ".join(f"{name}={stack.text(name)!r}" for name in STATS)


def live_session(path: str) -> str:
    stack = Stack("exact-live").start(lambda sim: ["ABAT", "--record", path, "--remote", sim.l2_url])
    try:
        stack.session.wait_ready()
        wait_until(lambda: stack.sim.connections().get("l2") == 1, 15, "the relay connection")
        stack.sim.push_l2(*[depth(i, "bid", round(10.50 - i / 100, 2), 100 * (i + 1)) for i in range(6)],
                          *[depth(i, "ask", round(10.52 + i / 100, 2), 200 + i) for i in range(6)])
        stack.wait_text("update-count", "Updates: 12")
        for k in range(40):
            bid = round(10.50 + (k * 7 % 5 - 2) / 100, 2)
            stack.sim.push_l2(depth(0, "bid", bid, 100 + 37 * (k % 9), operation=1),
                              depth(1, "ask", round(bid + 0.03, 2), 150 + 53 * (k % 7), operation=1))
            time.sleep(0.12)
        stack.sim._http("POST", "/control/close")
        wait_until(lambda: stack.sim.connections().get("l2_total") == 2
                   and stack.sim.connections().get("l2") == 1, 15, "the reconnect")
        for k in range(10):
            stack.sim.push_l2(depth(k % 3, "bid", round(10.40 - k % 3 / 100, 2), 300 + k),
                              depth(k % 2, "ask", round(10.45 + k % 2 / 100, 2), 70 + k))
            time.sleep(0.12)
        stack.wait_text("update-count", "Updates: 112")
        time.sleep(0.5)
        return stats(stack)
    finally:
        stack.stop()


def replayed(path: str, speed: str) -> str:
    stack = Stack(f"exact-replay-{speed}").start(["--replay", path, "--speed", speed])
    try:
        stack.session.wait_ready()
        wait_until(lambda: stack.text("replay-message") == "Replay finished", 120, "the end of the replay")
        time.sleep(0.5)
        return stats(stack)
    finally:
        stack.stop()


def seeks(path: str) -> list[str]:
    stack = Stack("exact-seek").start(["--replay", path, "--speed", "max"])
    out = []
    try:
        stack.session.wait_ready()
        wait_until(lambda: stack.text("replay-message") == "Replay finished", 120, "the end of the replay")
        span = int(stack.js("return document.getElementById('replay-slider').max;"))
        stack.session.invoke("replay_control", {"action": "pause"})

        def seek(ms: int) -> None:
            before = stack.text("replay-position")
            stack.js("const s = document.getElementById('replay-slider');"
                     f"s.value = '{ms}'; s.dispatchEvent(new Event('change'));")
            wait_until(lambda: stack.text("replay-message") != "Seeking\u2026"
                       and stack.text("replay-position") != before, 60, "the seek")
            time.sleep(0.5)

        middle = span // 2
        for start, others in (("the end", []), ("the start", [0]), ("the end", [span])):
            for ms in others:
                seek(ms)
            seek(middle)
            out.append(f"seek to {middle} ms from {start}: {stats(stack)}")
        return out
    finally:
        stack.stop()


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--viewer", required=True)
    parser.add_argument("--sim", required=True)
    options = parser.parse_args()
    os.environ["DEPTHDECK_BIN"] = os.path.abspath(options.viewer)
    os.environ["DEPTHDECK_RELAY_SIM_BIN"] = os.path.abspath(options.sim)
    with tempfile.TemporaryDirectory(prefix="depthdeck-exactness-") as tmp:
        path = os.path.join(tmp, "session.jsonl")
        print(f"live:        {live_session(path)}")
        print(f"replay max:  {replayed(path, 'max')}")
        print(f"replay 20x:  {replayed(path, '20')}")
        for line in seeks(path):
            print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
