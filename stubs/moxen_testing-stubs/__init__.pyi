"""Makes moxen records (Pair, Candle, Order, Position) for tests."""

from datetime import datetime
from typing import SupportsFloat, SupportsIndex

from moxen import Candle, CandleInterval, Order, OrderStatus, Pair, Position, TradeKind, TradeSide, TradeType

_Float = SupportsFloat | SupportsIndex
_Time = str | datetime

def make_pair(kind: TradeKind | int, code: str, base: str, quote: str, min_volume: _Float, min_price: _Float, min_amount: _Float) -> Pair:
    """A new moxen.Pair."""

def make_candle(kind: TradeKind | int, code: str, interval: CandleInterval | int, open_time: _Time, close_time: _Time, open: _Float, high: _Float, low: _Float, close: _Float, volume: _Float, amount: _Float, trades: SupportsIndex) -> Candle:
    """A new moxen.Candle."""

def make_order(id: str, kind: TradeKind | int, type: TradeType | int, side: TradeSide | int, code: str, status: OrderStatus | int, volume: _Float, price: _Float, filled_volume: _Float, filled_price: _Float, fee: _Float, create_time: _Time) -> Order:
    """A new moxen.Order."""

def make_position(kind: TradeKind | int, code: str, side: TradeSide | int, volume: _Float, price: _Float, leverage: SupportsIndex) -> Position:
    """A new moxen.Position."""

def fields(record: Pair | Candle | Order | Position) -> dict[str, object]:
    """The fields of a moxen record as a dict, in field order."""
