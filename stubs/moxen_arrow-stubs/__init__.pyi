"""moxen's records to and from Arrow columns (pyarrow, polars, DuckDB, nanoarrow, Parquet)."""

from collections.abc import Callable, Iterable, Iterator
from typing import Any, Literal, TypeVar, final, overload

from moxen import Candle, CandleInterval, EventType, Order, OrderStatus, Pair, Position, RunMode, TradeKind, TradeSide, TradeType

_R = TypeVar("_R", Pair, Candle, Order, Position)

@final
class ArrowStream:
    """Records of one moxen class as Arrow record batches, for any Arrow consumer."""
    def __arrow_c_stream__(self, /, requested_schema: object | None = None) -> object: ...
    def __arrow_c_schema__(self, /) -> object: ...
    def __len__(self, /) -> int: ...

@final
class BatchIterator(Iterator[list[Any]]):
    """The batches of Arrow data, each a list of moxen records."""
    def __iter__(self, /) -> BatchIterator: ...
    def __next__(self, /) -> list[Any]: ...

@overload
def to_arrow(records: Iterable[_R], record_class: type[_R], *, batch_rows: int = 65536, unit: Literal["us", "ns"] = "us") -> ArrowStream:
    """The records (of one class; give record_class for an empty sequence) as an Arrow stream:
an object with __arrow_c_stream__ and __arrow_c_schema__, one column per field,
batches of at most batch_rows rows, date-times as timestamp[unit, tz=UTC]."""

@overload
def to_arrow(records: Iterable[Pair | Candle | Order | Position], record_class: None = None, *, batch_rows: int = 65536, unit: Literal["us", "ns"] = "us") -> ArrowStream:
    """The records (of one class; give record_class for an empty sequence) as an Arrow stream:
an object with __arrow_c_stream__ and __arrow_c_schema__, one column per field,
batches of at most batch_rows rows, date-times as timestamp[unit, tz=UTC]."""

def from_arrow(data: object, record_class: type[_R]) -> list[_R]:
    """A list of records of record_class, one per row of data (anything with __arrow_c_stream__
or __arrow_c_array__), read from the columns named as its fields."""

def iter_batches(data: object, record_class: type[_R]) -> BatchIterator:
    """An iterator over the batches of data, each one a list of records of record_class."""


_Picklable = Pair | Candle | Order | Position | RunMode | TradeKind | TradeType | TradeSide | OrderStatus | CandleInterval | EventType

def enable_pickling() -> None:
    """Registers reduce() with copyreg for moxen's eleven classes, so that pickle and copy take
their records and members (rebuilt through the same checks as make_*)."""

def pickle_dispatch_table() -> dict[type[Any], Callable[[Any], tuple[Any, ...]]]:
    """A new dict {class: reduce} for the eleven classes, for one Pickler's dispatch_table."""

def reduce(object: _Picklable, /) -> tuple[Callable[..., _Picklable], tuple[bytes] | tuple[int, int]]:
    """The pickle reduction of a moxen record or enumeration member."""

def rebuild_record(data: bytes, /) -> Pair | Candle | Order | Position:
    """A record rebuilt from its reduction, every field checked."""

def rebuild_member(class_id: int, value: int, /) -> RunMode | TradeKind | TradeType | TradeSide | OrderStatus | CandleInterval | EventType:
    """An enumeration member rebuilt from its reduction."""

