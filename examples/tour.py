"""A tour of moxen through a small back test.

Run it after `pip install .`:  python examples/tour.py
"""

from datetime import datetime, timedelta, timezone
import warnings

import moxen
from moxen import CandleInterval, OrderStatus, TradeKind, TradeSide, TradeType
import moxen_testing

UTC = timezone.utc

# --- Exchange timestamps ---------------------------------------------------
# Exchanges send milliseconds since the epoch or RFC 3339 text; both become
# aware datetimes in UTC.
opened = moxen.ms_to_date(1_704_067_200_123)
print("from milliseconds:", opened)                                  # 2024-01-01 00:00:00.123000+00:00
print("from text:        ", moxen.str_to_date("2024-01-02 03:04:05+08:00"))  # the offset is applied, then dropped
print("back to text:     ", moxen.date_to_str(opened))             # 2024-01-01T00:00:00.123+00:00
print("now:              ", moxen.now_date().tzinfo is UTC, moxen.now_ms() > 1_704_067_200_000)

# Malformed text raises RuntimeError with a short reason.
for text in ("2024-01-02", "2024-01-02T03:04:05+0800", "2024-02-30T00:00:00Z"):
    try:
        moxen.str_to_date(text)
    except RuntimeError as error:
        print(f"rejected {text!r}: {error}")

# --- Candles bucketed by UTC day ---------------------------------------------
# moxen_testing fabricates records the way a data feed would hand them over.
start = datetime(2024, 3, 9, 20, 0, tzinfo=UTC)
candles = [
    moxen_testing.make_candle(
        kind=TradeKind.Spot, code="BTCUSDT", interval=CandleInterval.Hour1,
        open_time=start + timedelta(hours=h), close_time=start + timedelta(hours=h + 1),
        open=68_000.0 + 10 * h, high=68_050.0 + 10 * h, low=67_950.0 + 10 * h,
        close=68_010.0 + 10 * h, volume=12.5, amount=850_000.0, trades=1_200 + h,
    )
    for h in range(8)
]
by_day: dict[datetime, list[moxen.Candle]] = {}
for candle in candles:
    by_day.setdefault(moxen.truncate_to_day(candle.open_time), []).append(candle)
for day, bucket in by_day.items():
    closes = [c.close for c in bucket]
    print(f"{day:%Y-%m-%d}: {len(bucket)} candles, last close {closes[-1]}, trades {sum(c.trades for c in bucket)}")

# --- Orders and statuses -------------------------------------------------------
order = moxen_testing.make_order(
    id="o-1", kind=TradeKind.Spot, type=TradeType.Limit, side=TradeSide.Long, code="BTCUSDT",
    status=OrderStatus.PartialFilled, volume=0.5, price=68_000.0, filled_volume=0.2,
    filled_price=67_990.0, fee=0.0136, create_time="2024-03-09T20:15:00.250Z",
)
print(order.status, order.status == OrderStatus.PartialFilled, order.status == 2)
if order.status != OrderStatus.Filled:
    print(f"open quantity {moxen.safe_float(order.volume - order.filled_volume, 8)}")

# Members compare with members and ints, but are not hashable: key by int().
fills_by_status = {int(OrderStatus.Filled): 0, int(OrderStatus.PartialFilled): 1}
print("partially filled orders:", fills_by_status[int(order.status)])

# --- Rounding prices -------------------------------------------------------
# safe_float rounds the number as it is written, half away from zero.
print(moxen.safe_float(2.675, 2), round(2.675, 2))      # 2.68 2.67
print(moxen.safe_float(0.1 + 0.2, 2))                     # 0.3

# --- What moxen refuses -----------------------------------------------------
from zoneinfo import ZoneInfo

for value in (datetime(2024, 1, 1), datetime(2024, 1, 1, tzinfo=ZoneInfo("UTC")),
              datetime(2024, 1, 1, tzinfo=timezone(timedelta(hours=8)))):
    try:
        moxen.truncate_to_day(value)
    except (TypeError, ValueError) as error:
        print(f"{type(error).__name__}: {error}")

with warnings.catch_warnings(record=True) as caught:
    warnings.simplefilter("always")
    leap = moxen.str_to_date("2016-12-31T23:59:60Z")
print("leap second read as", leap.time(), "with warning:", caught[0].message)
