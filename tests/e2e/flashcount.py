"""The share of the ladder's size cells lit by a size flash, sampled inside the page: shared by
the end-to-end check of the flash option and by bench/flash_share.py."""

from __future__ import annotations

import statistics
import time

# Every `interval` ms, the share of size cells with a size that carry a flash (size-up or
# size-down), kept in window.__litShares until stopped.
START_SAMPLING = r"""
const interval = arguments[0];
if (window.__litTimer) clearInterval(window.__litTimer);
window.__litShares = [];
window.__litTimer = setInterval(() => {
  let shown = 0;
  let lit = 0;
  for (const td of document.querySelectorAll('#book-body td.bid-size, #book-body td.ask-size')) {
    if (!td.textContent) continue;
    shown += 1;
    if (td.classList.contains('size-up') || td.classList.contains('size-down')) lit += 1;
  }
  if (shown > 0) window.__litShares.push(lit / shown);
}, interval);
return true;
"""

STOP_SAMPLING = r"""
clearInterval(window.__litTimer);
window.__litTimer = null;
return window.__litShares;
"""


def sample_lit_shares(stack, seconds: float, interval_ms: int = 100) -> list[float]:
    """The lit share at each sample over `seconds` of the page as it runs."""
    stack.js(START_SAMPLING, interval_ms)
    time.sleep(seconds)
    return stack.js(STOP_SAMPLING)


def summary(shares: list[float]) -> dict:
    if not shares:
        return {"samples": 0}
    ordered = sorted(shares)
    return {"samples": len(shares), "mean": statistics.fmean(shares),
            "median": statistics.median(shares),
            "p10": ordered[len(ordered) // 10], "p90": ordered[(len(ordered) * 9) // 10],
            "max": ordered[-1]}
