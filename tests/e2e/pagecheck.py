"""What the page should show, computed independently of the page: number formatting (the
JavaScript toFixed rules), the statistics bar, the ladder rows expected from aggregated levels,
and the order-flow statistics recomputed from the emitted "depth-update" payloads."""

from __future__ import annotations

import math
from decimal import ROUND_HALF_UP, Decimal


def to_fixed(value: float, decimals: int) -> str:
    """Number.prototype.toFixed: the exact binary value rounded half away from zero."""
    quantum = Decimal(1).scaleb(-decimals)
    text = str(Decimal(value).quantize(quantum, rounding=ROUND_HALF_UP))
    if text.startswith("-") and Decimal(text) == 0:
        text = text[1:]  # toFixed never writes a negative zero
    return text


def price(value: float) -> str:
    return to_fixed(value, 2) if value >= 1 else to_fixed(value, 4)


def volume(value: float) -> str:
    if value >= 1_000_000:
        return to_fixed(value / 1_000_000, 1) + "M"
    if value >= 1_000:
        return to_fixed(value / 1_000, 0) + "K"
    return to_fixed(value, 0)


def signed(value: float, decimals: int) -> str:
    return ("+" if value >= 0 else "") + to_fixed(value, decimals)


def stats_bar(p: dict) -> dict[str, tuple[str, str]]:
    """Text and extra class ("" / "stat-bull" / "stat-bear") of the four statistics values."""
    def cls(bull: bool, bear: bool) -> str:
        return "stat-bull" if bull else "stat-bear" if bear else ""

    pressure = p["pressure"]
    z = p["pressure_z"]
    delta = p["cumulative_delta"]
    up, down = p["upticks"], p["downticks"]
    return {
        "stat-pressure": (to_fixed(pressure, 2), cls(pressure > 1.05, pressure < 0.95)),
        "stat-zscore": ("--", "") if z is None else (signed(z, 2), cls(z > 1, z < -1)),
        "stat-delta": (signed(delta, 1), cls(delta > 0.5, delta < -0.5)),
        "stat-ticks": (f"\u2191{up} \u2193{down}", cls(up - down > 2, down - up > 2)),
    }


def ladder_rows(bids: list[dict], asks: list[dict]) -> list[tuple[str, list[str]]]:
    """(row class, seven cell texts) for each ladder row drawn from aggregated levels."""
    rows = []
    for i in range(max(len(bids), len(asks))):
        bid = bids[i] if i < len(bids) else None
        ask = asks[i] if i < len(asks) else None
        bid_ex = bid["exchanges"] if bid else []
        ask_ex = ask["exchanges"] if ask else []
        for s in range(max(len(bid_ex), len(ask_ex), 1)):
            b = bid_ex[s] if s < len(bid_ex) else None
            a = ask_ex[s] if s < len(ask_ex) else None
            rows.append((f"price-color-{i % 6}", [
                str(b[1]) if b else "",
                (b[0] or "L1") if b else "",
                price(bid["price"]) if s == 0 and bid else "",
                "\u2502",
                price(ask["price"]) if s == 0 and ask else "",
                (a[0] or "L1") if a else "",
                str(a[1]) if a else "",
            ]))
    return rows


class MetricsModel:
    """The order-flow statistics, fed once per emitted snapshot, as the backend defines them."""

    def __init__(self) -> None:
        self.pressures: list[float] = []
        self.imbalances: list[float] = []
        self.imbalance_sum = 0.0
        self.ticks: list[int] = []
        self.last_best_bid: float | None = None

    def update(self, payload: dict) -> dict:
        bid_depth = sum(level["total_size"] for level in payload["bids"])
        ask_depth = sum(level["total_size"] for level in payload["asks"])
        pressure = bid_depth / ask_depth if ask_depth > 0 else 1.0
        self.pressures.append(pressure)
        if len(self.pressures) > 20:
            self.pressures.pop(0)
        z = None
        n = len(self.pressures)
        if n >= 5:
            mean = sum(self.pressures) / n
            deviation = math.sqrt(sum((v - mean) ** 2 for v in self.pressures) / n)
            z = (pressure - mean) / deviation if deviation > 1e-9 else 0.0
        if bid_depth + ask_depth > 0:
            value = (bid_depth - ask_depth) / (bid_depth + ask_depth)
            self.imbalances.append(value)
            self.imbalance_sum += value
            if len(self.imbalances) > 100:
                self.imbalance_sum -= self.imbalances.pop(0)
        best_bid = payload["best_bid"]
        if best_bid is not None:
            if self.last_best_bid is not None and best_bid > self.last_best_bid + 0.00001:
                self.ticks.append(1)
            elif self.last_best_bid is not None and best_bid < self.last_best_bid - 0.00001:
                self.ticks.append(-1)
            if len(self.ticks) > 20:
                self.ticks.pop(0)
            self.last_best_bid = best_bid
        return {
            "pressure": pressure,
            "pressure_z": z,
            "cumulative_delta": self.imbalance_sum,
            "upticks": sum(1 for t in self.ticks if t > 0),
            "downticks": sum(1 for t in self.ticks if t < 0),
        }
