"""Unit test of strategy.py with records fabricated by moxen_testing.

Run it with:  python -m pytest examples/test_strategy.py
"""

from datetime import datetime, timedelta, timezone

import moxen
import moxen_testing
import pytest

from strategy import daily_closes, open_quantity, signal

UTC = timezone.utc


def day_candle(day: int, close: float, hour: int = 23) -> moxen.Candle:
    opened = datetime(2024, 3, day, hour, tzinfo=UTC)
    return moxen_testing.make_candle(
        kind=moxen.TradeKind.Spot, code="BTCUSDT", interval=moxen.CandleInterval.Hour1,
        open_time=opened, close_time=opened + timedelta(hours=1),
        open=close, high=close, low=close, close=close, volume=1.0, amount=close, trades=1)


def order(status: moxen.OrderStatus, volume: float, filled: float) -> moxen.Order:
    return moxen_testing.make_order(
        id="o", kind=moxen.TradeKind.Spot, type=moxen.TradeType.Limit, side=moxen.TradeSide.Long,
        code="BTCUSDT", status=status, volume=volume, price=1.0, filled_volume=filled,
        filled_price=1.0, fee=0.0, create_time="2024-03-01T00:00:00Z")


def test_the_last_close_of_each_utc_day_counts():
    candles = [day_candle(2, 10.0, hour=1), day_candle(1, 5.0), day_candle(2, 12.0)]
    assert daily_closes(candles) == {
        datetime(2024, 3, 1, tzinfo=UTC): 5.0,
        datetime(2024, 3, 2, tzinfo=UTC): 12.0,
    }


@pytest.mark.parametrize("closes, expected", [
    ([10, 10, 10, 11], True),
    ([10, 10, 10, 10], False),
    ([10, 10, 11], False),  # not enough history
])
def test_signal_compares_with_the_mean_of_the_days_before(closes, expected):
    candles = [day_candle(i + 1, float(c)) for i, c in enumerate(closes)]
    assert signal(candles) is expected


def test_open_quantity_counts_live_orders_only():
    orders = [
        order(moxen.OrderStatus.Submitted, 0.3, 0.0),
        order(moxen.OrderStatus.PartialFilled, 0.5, 0.2),
        order(moxen.OrderStatus.Filled, 1.0, 1.0),
        order(moxen.OrderStatus.Canceled, 2.0, 0.0),
    ]
    assert open_quantity(orders) == 0.6  # 0.3 + 0.3, not 0.6000000000000001
