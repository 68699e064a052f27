"""Helpers shared by the Python tests of moxen: checks, tables of the
module's names and texts, and odd objects for the argument converters.
The table of calls that raise, built from these, is error_calls.py.

Test modules import what they use with `from support import ...`; pytest
puts this folder on sys.path when it loads conftest.py beside it.
"""
import array
import contextlib
import datetime
import math
import operator
import os
import re
import subprocess
import sys
import textwrap

import pytest

import moxen

utc = datetime.timezone.utc
PLUS8 = datetime.timezone(datetime.timedelta(hours=8))
DATETIME_LABEL = "datetime.datetime"
# Under tests/sanitize: no object allocator of the interpreter's own, and
# memory figures that mean nothing.
SANITIZED = os.environ.get("MOXEN_SANITIZED") == "1"

try:
    import zoneinfo
    ZONEINFO_UTC = zoneinfo.ZoneInfo("UTC")
except Exception:  # pragma: no cover - no time zone database
    ZONEINFO_UTC = None  # a UTC zone that is not datetime.timezone.utc, where there is one


# ------------------------------------------------------------------ checks

def raises_exactly(exc_type, message, func, *args, **kwargs):
    """Calls func and checks that it raises exactly `exc_type` (not a
    subclass) with exactly `message`; returns the exception."""
    with pytest.raises(BaseException) as info:
        func(*args, **kwargs)
    err = info.value
    assert type(err) is exc_type, f"{type(err).__name__}: {err}"
    assert str(err) == message
    return err


@contextlib.contextmanager
def unraisable_reports():
    """Collects what reaches sys.unraisablehook inside the block, as
    (exc_type, exc_value, object) tuples."""
    seen = []
    old = sys.unraisablehook
    sys.unraisablehook = lambda u: seen.append((u.exc_type, u.exc_value, u.object))
    try:
        yield seen
    finally:
        sys.unraisablehook = old


def run_python(code, env=None, timeout=60):
    """Runs `code` in a fresh interpreter of the running Python; returns the
    CompletedProcess with text stdout and stderr. `env` adds variables to
    the current environment; a value of None removes one."""
    full_env = dict(os.environ)
    for key, value in (env or {}).items():
        if value is None:
            full_env.pop(key, None)
        else:
            full_env[key] = value
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)],
        capture_output=True, text=True, env=full_env, timeout=timeout,
    )


# The examples' own modules, named as a warning names the code that made it:
# a script and `-c` code run as __main__, and as __mp_main__ in a worker
# process that multiprocessing starts. A DeprecationWarning made there (a
# call of a deprecated library function included) is an error when the
# examples are tested, so the next deprecation fails here and not on a
# user's screen; what a library warns about its own code is not theirs.
EXAMPLE_MODULES = ("__main__", "__mp_main__", "tour", "strategy", "test_strategy", "parallel_backtest")


def examples_env():
    """os.environ with the examples' own DeprecationWarnings as errors, in
    PYTHONWARNINGS, which every process an example starts inherits."""
    ours = [f"error::DeprecationWarning:{module}" for module in EXAMPLE_MODULES]
    return {**os.environ, "PYTHONWARNINGS": ",".join(filter(None, [os.environ.get("PYTHONWARNINGS"), *ours]))}


def at(*fields):
    """An aware UTC datetime of the given fields."""
    return datetime.datetime(*fields, tzinfo=utc)


def aware(tz, *fields):
    """A datetime of the given fields (a fixed instant by default) in zone tz."""
    return datetime.datetime(*(fields or (2024, 1, 2, 3, 4, 5, 678901)), tzinfo=tz)


# The first and the last second of the calendar moxen holds, in seconds since
# the epoch: -262143-01-01T00:00:00Z and 262142-12-31T23:59:59Z.
MIN_SECONDS, MAX_SECONDS = -8334601228800, 8210266876799


# ------------------------------------------------ the module's names and texts

PUBLIC_NAMES = [
    "RunMode", "TradeKind", "TradeType", "TradeSide", "OrderStatus", "CandleInterval", "EventType",
    "Pair", "Candle", "Order", "Position",
    "safe_float", "truncate_to_day", "str_to_date", "date_to_str", "ms_to_date", "now_date", "now_ms",
]

# Every enumeration class, in the module's order, with its member names in
# value order.
ENUM_MEMBERS = {
    moxen.RunMode: ["Backtest", "Simulation", "Live"],
    moxen.TradeKind: ["Spot", "Future"],
    moxen.TradeType: ["Limit", "Market"],
    moxen.TradeSide: ["Long", "Short"],
    moxen.OrderStatus: ["Created", "Submitted", "PartialFilled", "Filled", "Canceled", "Rejected"],
    moxen.CandleInterval: ["Min1", "Min5", "Min15", "Hour1", "Day1"],
    moxen.EventType: ["Initialize", "Start", "Stop", "Daily", "Hourly", "Minutely", "Secondly", "Tick",
                      "QuoteChange", "AccountChange", "PositionChange", "OrderChange"],
}
ENUM_CLASSES = tuple(ENUM_MEMBERS)

# Every record class with its field names in declaration order, which is
# also the parameter order of its moxen_testing maker.
FIELDS = {
    moxen.Pair: ("kind", "code", "base", "quote", "min_volume", "min_price", "min_amount"),
    moxen.Candle: ("kind", "code", "interval", "open_time", "close_time", "open", "high", "low", "close",
                   "volume", "amount", "trades"),
    moxen.Order: ("id", "kind", "type", "side", "code", "status", "volume", "price", "filled_volume",
                  "filled_price", "fee", "create_time"),
    moxen.Position: ("kind", "code", "side", "volume", "price", "leverage"),
}
RECORD_CLASSES = tuple(FIELDS)

# Plain arguments for a record of each class, in field order.
RECORD_ARGS = {
    moxen.Pair: (0, "BTC/USDT", "BTC", "USDT", 0.001, 0.01, 10.0),
    moxen.Candle: (0, "BTC/USDT", 0, "2024-01-01T00:00:00Z", "2024-01-01T00:00:00Z",
                   1.0, 2.0, 0.5, 1.5, 10.0, 15.0, 7),
    moxen.Order: ("o1", 0, 0, 0, "BTC/USDT", 0, 1.0, 2.0, 0.0, 0.0, 0.0, "2024-01-01T00:00:00Z"),
    moxen.Position: (0, "BTC/USDT", 0, 1.0, 2.0, 3),
}


def make_record(cls, **changes):
    """A record of `cls` made by its moxen_testing maker from RECORD_ARGS,
    with the fields named in `changes` given other values; the arguments
    are passed by position."""
    import moxen_testing

    args = dict(zip(FIELDS[cls], RECORD_ARGS[cls]))
    assert changes.keys() <= args.keys(), changes.keys() - args.keys()
    args.update(changes)
    return getattr(moxen_testing, f"make_{cls.__name__.lower()}")(*args.values())


# A text longer than any in-object buffer, so that every copy of it a
# record keeps is a heap allocation of its own; and a non-ASCII one.
LONG_TEXT = "BTC-USDT-" + "x" * 1000
WIDE_TEXT = "比特币-泰达币-" * 50


def new_candle(open_time="2024-01-02T03:04:05.123456789Z", close_time="2024-01-02T03:19:05Z"):
    import moxen_testing

    return moxen_testing.make_candle(0, LONG_TEXT, moxen.CandleInterval.Min15, open_time, close_time,
                                     1.0, 2.0, 0.5, 1.5, 10.0, 15.0, 2**40)


LEAP_WARNING = "ignored leap-second, `datetime` does not support leap-seconds"

# The texts of the native errors raised as RuntimeError.
OUT_OF_RANGE = "input is out of range"
INVALID = "input contains invalid characters"
TOO_SHORT = "premature end of input"
TRAILING = "trailing input"
TIMESTAMP_FAILED = "时间戳转换失败"
NS_LIMIT_EXCEEDED = "timestamp exceeds num_nanoseconds limit"
RUNTIME_MESSAGES = {OUT_OF_RANGE, INVALID, TOO_SHORT, TRAILING, TIMESTAMP_FAILED, NS_LIMIT_EXCEEDED}


# ------------------------------------------------ texts the interpreter owns
#
# moxen passes these errors through from the interpreter, whose wording
# changes between versions (3.14 rewrote the datetime year range and the
# unhashable-type message, 3.15 the __float__ and __index__ ones). Each text
# is read off the running interpreter by provoking the same error in the
# standard library, never from moxen's own output.

def interpreter_text(call):
    """str() of the exception that `call` raises: a call that only the
    standard library answers."""
    try:
        call()
    except Exception as err:
        return str(err)
    raise AssertionError(f"{call} raised nothing")


def retyped(text, old, new):
    """`text` with the name `old` it shows replaced by `new`: for a message
    provoked on a standard-library object that stands for one of moxen's."""
    assert old in text, (old, text)
    return text.replace(old, new)


def look_alike(cls, **namespace):
    """A Python class without instance dictionary that the interpreter names
    in its messages as it names moxen's class `cls`: its full type name
    ("builtins.RunMode") and its qualified name ("RunMode")."""
    namespace = {"__module__": cls.__module__, "__qualname__": cls.__qualname__, "__slots__": (), **namespace}
    return type(f"{cls.__module__}.{cls.__qualname__}", (), namespace)


def year_out_of_range(year):
    """datetime's ValueError text for a year outside 1 to 9999."""
    return interpreter_text(lambda: datetime.datetime(year, 1, 1))


def _year_pattern():
    probe = 271828  # a year that no text of the message contains otherwise
    text = year_out_of_range(probe)
    assert str(probe) in text, text
    return re.compile(re.escape(text).replace(str(probe), r"-?\d+"))


# Matches datetime's text for any year outside 1 to 9999, whole.
YEAR_OUT_OF_RANGE = _year_pattern()


def as_double_error(value):
    """The text of the interpreter's failed conversion of `value` to a C
    double (the math module converts its arguments alike)."""
    return interpreter_text(lambda: math.isnan(value))


def as_index_error(value):
    """The text of the interpreter's failed conversion of `value` to an
    integer by __index__."""
    return interpreter_text(lambda: operator.index(value))


def as_long_error(value):
    """The text of the interpreter's failed conversion of `value` to a C
    long (an array of C longs converts its items alike)."""
    return interpreter_text(lambda: array.array("l", [value]))


def utf8_error(text):
    """The text of the UnicodeEncodeError of `text`, which has no UTF-8 form."""
    return interpreter_text(lambda: text.encode("utf-8"))


# ------------------------------------------------------------- odd objects

class Boom(Exception):
    """An exception of the caller's own that no converter knows about: it
    must pass through as is."""


class TypeErrorSub(TypeError):
    """Not exactly a TypeError: it passes through without a prefix."""


def raiser(make):
    """A function of any arguments that raises a new exception made by
    `make` (an exception class or a function that returns one)."""
    def raise_(*args, **kwargs):
        raise make()
    return raise_


class Index:
    """__index__ returns `value`, whatever it is."""

    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value

    def __repr__(self):
        return f"Index({self.value!r})"


class FloatLike:
    """__float__ returns `value`, whatever it is."""

    def __init__(self, value):
        self.value = value

    def __float__(self):
        return self.value

    def __repr__(self):
        return f"FloatLike({self.value!r})"


class Raising:
    """__index__ and __float__ raise the exception that `make()` returns."""

    def __init__(self, make):
        self.make = make

    def __index__(self):
        raise self.make()

    def __float__(self):
        raise self.make()

    def __repr__(self):
        return "Raising()"


class Truth:
    """bool() of it is whatever `action()` returns or raises."""

    def __init__(self, action):
        self.action = action

    def __bool__(self):
        return self.action()


class Zone(datetime.tzinfo):
    """A zone at `offset` (zero unless given) whose equality is whatever
    `eq(other)` returns or raises."""

    def __init__(self, eq, offset=datetime.timedelta(0)):
        self.eq = eq
        self.offset = offset

    def utcoffset(self, when):
        return self.offset

    def __eq__(self, other):
        return self.eq(other)

    __hash__ = object.__hash__

    def __repr__(self):
        return "Zone()"


class Unprintable:
    """str() of it raises Boom."""

    def __str__(self):
        raise Boom("str() refused")


class NamelessMeta(type):
    """Reading the class's __name__ or __qualname__ raises Boom."""

    def __getattribute__(cls, name):
        if name in ("__name__", "__qualname__"):
            raise Boom(f"no {name}")
        return super().__getattribute__(name)


class Nameless(metaclass=NamelessMeta):
    """An object whose type's names cannot be read."""


class UnprintableName(str):
    """A str (say, a keyword name) whose str() raises Boom."""

    def __str__(self):
        raise Boom("str() refused")


class UnprintableNamelessName(str, metaclass=NamelessMeta):
    """A str whose str() and whose type's names all raise Boom."""

    def __str__(self):
        raise Boom("str() refused")


class Outer:
    class Inner:
        """A class whose __qualname__ is dotted."""


class BrokenQualnameMeta(type):
    def __getattribute__(cls, name):
        if name == "__qualname__":
            raise RuntimeError("no qualname")
        return super().__getattribute__(name)


class BrokenQualname(metaclass=BrokenQualnameMeta):
    """Reading the class's __qualname__ raises."""


class NonTextQualnameMeta(type):
    def __getattribute__(cls, name):
        if name == "__qualname__":
            return 42
        return super().__getattribute__(name)


class NonTextQualname(metaclass=NonTextQualnameMeta):
    """The class's __qualname__ is not text."""


class StrSub(str):
    pass


class IntSub(int):
    pass


class FloatSub(float):
    pass


class DateTimeSub(datetime.datetime):
    pass


# ------------------------------------------------------------ signatures

# The parameters of every function of moxen, in order.
SIGNATURES = {
    "safe_float": ("value", "decimals"),
    "truncate_to_day": ("date",),
    "str_to_date": ("s",),
    "date_to_str": ("d",),
    "ms_to_date": ("ts",),
    "now_date": (),
    "now_ms": (),
}

# moxen_testing's makers take a record's fields in declaration order.
MAKER_SIGNATURES = {f"make_{cls.__name__.lower()}": fields for cls, fields in FIELDS.items()}
