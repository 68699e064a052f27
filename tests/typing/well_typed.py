# Type-checks cleanly against the installed stubs (mypy --strict, pyright).
from datetime import datetime

import moxen
import moxen_arrow
import moxen_testing

d: datetime = moxen.str_to_date("2024-01-02T03:04:05Z")
text: str = moxen.date_to_str(d)
day: datetime = moxen.truncate_to_day(moxen.ms_to_date(1_704_067_200_123))
now: datetime = moxen.now_date()
ms: int = moxen.now_ms()
price: float = moxen.safe_float(2.675, 2)
also_price: float = moxen.safe_float(3, 0)

status: moxen.OrderStatus = moxen.OrderStatus.Filled
filled: bool = status == 3 and status != moxen.OrderStatus.Created
value: int = int(status)

order = moxen_testing.make_order(
    "o-1", moxen.TradeKind.Spot, 0, moxen.TradeSide.Long, "BTCUSDT", status, 1.0, 2.0, 3.0, 4.0, 5.0, d
)
kind: moxen.TradeType = order.type
created: datetime = order.create_time
candle: moxen.Candle = moxen_testing.make_candle(
    0, "X", moxen.CandleInterval.Min1, "2024-01-01T00:00:00Z", d, 1, 2, 0.5, 1.5, 10, 15, 42
)
trades: int = candle.trades
leverage: int = moxen_testing.make_position(0, "X", 1, 1.0, 2.0, -5).leverage
pair_base: str = moxen_testing.make_pair(0, "BTCUSDT", "BTC", "USDT", 0.1, 0.01, 5).base

columns = moxen_arrow.to_arrow([candle, candle], batch_rows=1024, unit="ns")
candles: list[moxen.Candle] = moxen_arrow.from_arrow(columns, moxen.Candle)
for batch in moxen_arrow.iter_batches(moxen_arrow.to_arrow([], moxen.Order), moxen.Order):
    rows: int = len(batch)
