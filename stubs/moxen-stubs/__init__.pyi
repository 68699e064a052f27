from datetime import datetime
from typing import ClassVar, SupportsFloat, SupportsIndex, final

__all__ = ["RunMode", "TradeKind", "TradeType", "TradeSide", "OrderStatus", "CandleInterval", "EventType", "Pair", "Candle", "Order", "Position", "safe_float", "truncate_to_day", "str_to_date", "date_to_str", "ms_to_date", "now_date", "now_ms"]

@final
class RunMode:
    """运行模式

    Run mode: Backtest, Simulation or Live."""

    Backtest: ClassVar[RunMode]
    Simulation: ClassVar[RunMode]
    Live: ClassVar[RunMode]
    __hash__: ClassVar[None]  # type: ignore[assignment]
    def __int__(self, /) -> int: ...
    def __eq__(self, value: object, /) -> bool: ...
    def __ne__(self, value: object, /) -> bool: ...

@final
class TradeKind:
    """交易品种

    Trade kind: Spot or Future."""

    Spot: ClassVar[TradeKind]
    Future: ClassVar[TradeKind]
    __hash__: ClassVar[None]  # type: ignore[assignment]
    def __int__(self, /) -> int: ...
    def __eq__(self, value: object, /) -> bool: ...
    def __ne__(self, value: object, /) -> bool: ...

@final
class TradeType:
    """交易类型

    Trade type: Limit or Market."""

    Limit: ClassVar[TradeType]
    Market: ClassVar[TradeType]
    __hash__: ClassVar[None]  # type: ignore[assignment]
    def __int__(self, /) -> int: ...
    def __eq__(self, value: object, /) -> bool: ...
    def __ne__(self, value: object, /) -> bool: ...

@final
class TradeSide:
    """交易方向

    Trade side: Long or Short."""

    Long: ClassVar[TradeSide]
    Short: ClassVar[TradeSide]
    __hash__: ClassVar[None]  # type: ignore[assignment]
    def __int__(self, /) -> int: ...
    def __eq__(self, value: object, /) -> bool: ...
    def __ne__(self, value: object, /) -> bool: ...

@final
class OrderStatus:
    """订单状态

    Order status: Created, Submitted, PartialFilled, Filled, Canceled or Rejected."""

    Created: ClassVar[OrderStatus]
    Submitted: ClassVar[OrderStatus]
    PartialFilled: ClassVar[OrderStatus]
    Filled: ClassVar[OrderStatus]
    Canceled: ClassVar[OrderStatus]
    Rejected: ClassVar[OrderStatus]
    __hash__: ClassVar[None]  # type: ignore[assignment]
    def __int__(self, /) -> int: ...
    def __eq__(self, value: object, /) -> bool: ...
    def __ne__(self, value: object, /) -> bool: ...

@final
class CandleInterval:
    """K线周期

    Candle interval: Min1, Min5, Min15, Hour1 or Day1."""

    Min1: ClassVar[CandleInterval]
    Min5: ClassVar[CandleInterval]
    Min15: ClassVar[CandleInterval]
    Hour1: ClassVar[CandleInterval]
    Day1: ClassVar[CandleInterval]
    __hash__: ClassVar[None]  # type: ignore[assignment]
    def __int__(self, /) -> int: ...
    def __eq__(self, value: object, /) -> bool: ...
    def __ne__(self, value: object, /) -> bool: ...

@final
class EventType:
    """事件类型

    Event type: what a strategy is told of (start and stop, the clock, quotes, account, positions, orders)."""

    Initialize: ClassVar[EventType]
    Start: ClassVar[EventType]
    Stop: ClassVar[EventType]
    Daily: ClassVar[EventType]
    Hourly: ClassVar[EventType]
    Minutely: ClassVar[EventType]
    Secondly: ClassVar[EventType]
    Tick: ClassVar[EventType]
    QuoteChange: ClassVar[EventType]
    AccountChange: ClassVar[EventType]
    PositionChange: ClassVar[EventType]
    OrderChange: ClassVar[EventType]
    __hash__: ClassVar[None]  # type: ignore[assignment]
    def __int__(self, /) -> int: ...
    def __eq__(self, value: object, /) -> bool: ...
    def __ne__(self, value: object, /) -> bool: ...

@final
class Pair:
    """交易对

    Trading pair: a code, its base and quote currencies and its order minimums."""

    @property
    def kind(self) -> TradeKind:
        """交易品种

        Trade kind: Spot or Future."""

    @property
    def code(self) -> str:
        """交易代码

        Trading code (symbol)."""

    @property
    def base(self) -> str:
        """基础货币

        Base currency."""

    @property
    def quote(self) -> str:
        """计价货币

        Quote currency."""

    @property
    def min_volume(self) -> float:
        """最小下单数量

        Minimum order volume."""

    @property
    def min_price(self) -> float:
        """最小下单价格

        Minimum order price."""

    @property
    def min_amount(self) -> float:
        """最小下单金额

        Minimum order amount."""

@final
class Candle:
    """K线

    Candle (K-line): the prices, volume, amount and trades of one interval of a code."""

    @property
    def kind(self) -> TradeKind:
        """交易品种

        Trade kind: Spot or Future."""

    @property
    def code(self) -> str:
        """交易代码

        Trading code (symbol)."""

    @property
    def interval(self) -> CandleInterval:
        """K线周期

        Candle interval: Min1, Min5, Min15, Hour1 or Day1."""

    @property
    def open_time(self) -> datetime:
        """开盘时间

        Open time, in UTC."""

    @property
    def close_time(self) -> datetime:
        """收盘时间

        Close time, in UTC."""

    @property
    def open(self) -> float:
        """开盘价

        Open price."""

    @property
    def high(self) -> float:
        """最高价

        High price."""

    @property
    def low(self) -> float:
        """最低价

        Low price."""

    @property
    def close(self) -> float:
        """收盘价

        Close price."""

    @property
    def volume(self) -> float:
        """成交量

        Traded volume."""

    @property
    def amount(self) -> float:
        """成交额

        Traded amount (turnover)."""

    @property
    def trades(self) -> int:
        """交易笔数

        Number of trades."""

@final
class Order:
    """订单

    Order."""

    @property
    def id(self) -> str:
        """订单ID

        Order ID."""

    @property
    def kind(self) -> TradeKind:
        """交易品种

        Trade kind: Spot or Future."""

    @property
    def type(self) -> TradeType:
        """交易类型

        Trade type: Limit or Market."""

    @property
    def side(self) -> TradeSide:
        """交易方向

        Trade side: Long or Short."""

    @property
    def code(self) -> str:
        """交易代码

        Trading code (symbol)."""

    @property
    def status(self) -> OrderStatus:
        """订单状态

        Order status: Created, Submitted, PartialFilled, Filled, Canceled or Rejected."""

    @property
    def volume(self) -> float:
        """下单数量

        Order volume."""

    @property
    def price(self) -> float:
        """下单价格

        Order price."""

    @property
    def filled_volume(self) -> float:
        """已成交数量

        Filled volume."""

    @property
    def filled_price(self) -> float:
        """已成交均价

        Average filled price."""

    @property
    def fee(self) -> float:
        """交易手续费

        Trading fee."""

    @property
    def create_time(self) -> datetime:
        """下单时间

        Order creation time, in UTC."""

@final
class Position:
    """持仓

    Position."""

    @property
    def kind(self) -> TradeKind:
        """交易品种

        Trade kind: Spot or Future."""

    @property
    def code(self) -> str:
        """交易代码

        Trading code (symbol)."""

    @property
    def side(self) -> TradeSide:
        """交易方向

        Trade side: Long or Short."""

    @property
    def volume(self) -> float:
        """持仓数量

        Position volume."""

    @property
    def price(self) -> float:
        """持仓均价

        Average position price."""

    @property
    def leverage(self) -> int:
        """杠杆倍率

        Leverage."""

def safe_float(value: SupportsFloat | SupportsIndex, decimals: SupportsIndex) -> float:
    """安全浮点数

    Safe float: value rounded to decimals places, half away from zero on the shortest text that
    reads back as value (safe_float(2.675, 2) == 2.68, where round gives 2.67)."""

def truncate_to_day(date: datetime) -> datetime:
    """截断日期到天

    Truncate a date to its day: 00:00 UTC of the UTC day of date."""

def str_to_date(s: str) -> datetime:
    """字符串转日期

    String to date: RFC 3339 text with seconds and an offset, as an aware datetime in UTC."""

def date_to_str(d: datetime) -> str:
    """日期转字符串

    Date to string: an aware UTC datetime as YYYY-MM-DDThh:mm:ss[.fff or .ffffff]+00:00."""

def ms_to_date(ts: SupportsIndex) -> datetime:
    """时间戳转日期

    Timestamp to date: milliseconds since the epoch, as an aware UTC datetime."""

def now_date() -> datetime:
    """获取当前时间

    Current time: the system clock, as an aware UTC datetime."""

def now_ms() -> int:
    """获取当前时间戳

    Current timestamp: the system clock, in milliseconds since the epoch."""
