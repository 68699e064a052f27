"""A small strategy over moxen records: buy on a daily close above the average.

It reads only moxen's vocabulary (candles, orders, statuses), so its unit
test can feed it records fabricated with moxen_testing (see test_strategy.py).
"""

from __future__ import annotations

from datetime import datetime

import moxen
from moxen import OrderStatus


def daily_closes(candles: list[moxen.Candle]) -> dict[datetime, float]:
    """The last close of each UTC day, by the day's midnight."""
    closes: dict[datetime, float] = {}
    for candle in sorted(candles, key=lambda c: c.open_time):
        closes[moxen.truncate_to_day(candle.open_time)] = candle.close
    return closes


def signal(candles: list[moxen.Candle], window: int = 3) -> bool:
    """True when the latest daily close lies above the mean of the `window` days before it."""
    closes = list(daily_closes(candles).values())
    if len(closes) <= window:
        return False
    history = closes[-window - 1:-1]
    return closes[-1] > sum(history) / window


def open_quantity(orders: list[moxen.Order], price_step: int = 8) -> float:
    """What is still to be filled on orders that are live, rounded to the lot precision."""
    live = (OrderStatus.Submitted, OrderStatus.PartialFilled)
    total = sum(o.volume - o.filled_volume for o in orders if any(o.status == s for s in live))
    return moxen.safe_float(total, price_step)
