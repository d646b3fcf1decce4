#!/usr/bin/env python3
"""The share of the ladder's size cells lit by size flashes on the simulator's default market
(a figure, nothing asserted).

    python3 bench/flash_share.py --viewer BUILD/desktop/depthdeck \
        --sim BUILD/tools/depthdeck-relay-sim [--baseline OLD_VIEWER] [--seconds 20] \
        [--flash large|all|off ...]

For each viewer (the baseline first, when given) the simulator runs with its defaults (market
mode), the viewer starts on ABAT in its default window under a private Xvfb through
WebKitWebDriver, and after a settling pause the page samples the share of size cells (those
showing a size) that carry a flash, every 100 ms for --seconds. With --flash the View option is
set to each value in turn (the baseline has no such option and runs once). Prints the mean,
median, 10th and 90th percentile and maximum of the samples, and saves a screenshot of each run
under the e2e artifacts directory.
"""

from __future__ import annotations

import argparse
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))

from harness import Stack, artifacts_dir, wait_until  # noqa: E402
from flashcount import sample_lit_shares, summary  # noqa: E402

SET_FLASH = r"""
const el = document.getElementById('view-size-flash');
if (!el) return false;
el.value = arguments[0];
el.dispatchEvent(new Event('change'));
return true;
"""


def measure(name: str, viewer: str, sim: str, seconds: float, flashes: list[str | None]) -> None:
    os.environ["DEPTHDECK_BIN"] = viewer
    os.environ["DEPTHDECK_RELAY_SIM_BIN"] = sim
    stack = Stack("flash-" + name, sim_args=()).start(
        lambda s: ["ABAT", "--remote", s.l2_url, "--luld-ws-url", s.luld_url])
    try:
        stack.session.wait_ready()
        wait_until(lambda: stack.js("return document.querySelectorAll('#book-body tr').length;") > 10,
                   20, "the ladder")
        for flash in flashes:
            label = name if flash is None else f"{name} ({flash})"
            if flash is not None and not stack.js(SET_FLASH, flash):
                print(f"{label}: no size flash option in this viewer")
                continue
            time.sleep(2)
            stats = summary(sample_lit_shares(stack, seconds))
            shot = os.path.join(artifacts_dir(), f"flash-share-{name}-{flash or 'default'}.png")
            stack.session.screenshot(shot)
            if stats["samples"] == 0:
                print(f"{label}: no samples")
                continue
            print(f"{label}: {stats['samples']} samples over {seconds:.0f} s: lit share mean "
                  f"{stats['mean']:.1%}, median {stats['median']:.1%}, p10 {stats['p10']:.1%}, "
                  f"p90 {stats['p90']:.1%}, max {stats['max']:.1%}  (screenshot {shot})")
    finally:
        stack.stop()


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--viewer", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--baseline")
    parser.add_argument("--seconds", type=float, default=20)
    parser.add_argument("--flash", nargs="*", choices=["large", "all", "off"], default=[])
    a = parser.parse_args()
    if a.baseline:
        measure("baseline", os.path.abspath(a.baseline), os.path.abspath(a.sim), a.seconds, [None])
    measure("viewer", os.path.abspath(a.viewer), os.path.abspath(a.sim), a.seconds,
            [None] + list(a.flash))


if __name__ == "__main__":
    main()
