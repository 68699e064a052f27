"""Helpers shared by the Python tests of moxen: checks, tables of the
module's names and texts, and odd objects for the argument converters.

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
import time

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


def at(*fields):
    """An aware UTC datetime of the given fields."""
    return datetime.datetime(*fields, tzinfo=utc)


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


def _no_arguments(qualified_name, **keywords):
    """The interpreter's refusal of a positional argument (or, given
    `keywords`, of those) to a function without parameters, as it words it
    for `qualified_name`."""
    args = () if keywords else (1,)
    return retyped(interpreter_text(lambda: time.time(*args, **keywords)), "time.time", qualified_name)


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


# ------------------------------------------------------ calls that raise

class ErrorCall:
    """A call that raises exactly `exc` (not a subclass) with exactly
    `message`. `unraisable` is the type of the one exception the call
    reports through sys.unraisablehook on the way (None: it reports none);
    `cause` the type of the exception's __cause__ (None: it has none)."""

    def __init__(self, name, call, exc, message, unraisable=None, cause=None):
        self.name, self.call, self.exc, self.message = name, call, exc, message
        self.unraisable, self.cause = unraisable, cause

    def __repr__(self):
        return self.name


def aware(tz, *fields):
    """A datetime of the given fields (a fixed instant by default) in zone tz."""
    return datetime.datetime(*(fields or (2024, 1, 2, 3, 4, 5, 678901)), tzinfo=tz)


def type_error_with_cause():
    err = TypeError("no number here")
    err.__cause__ = ValueError("the underlying reason")
    return err


# A text longer than any in-object buffer, so that every copy of it a
# record keeps is a heap allocation of its own; and a non-ASCII one.
LONG_TEXT = "BTC-USDT-" + "x" * 1000
WIDE_TEXT = "比特币-泰达币-" * 50


def new_candle(open_time="2024-01-02T03:04:05.123456789Z", close_time="2024-01-02T03:19:05Z"):
    import moxen_testing

    return moxen_testing.make_candle(0, LONG_TEXT, moxen.CandleInterval.Min15, open_time, close_time,
                                     1.0, 2.0, 0.5, 1.5, 10.0, 15.0, 2**40)


def _missing(name, params):
    """The binder's message for a call that gives none of `params`."""
    quoted = [f"'{p}'" for p in params]
    if len(quoted) == 1:
        return f"{name}() missing 1 required positional argument: {quoted[0]}"
    listed = " and ".join(quoted) if len(quoted) == 2 else ", ".join(quoted[:-1]) + ", and " + quoted[-1]
    return f"{name}() missing {len(quoted)} required positional arguments: {listed}"


def _error_calls():
    """Every binding and conversion error of the module's functions and
    moxen_testing's makers, and the errors of their native bodies but
    str_to_date's parse errors (test_date_text.PARSE_ERRORS): the table that
    test_binding.py checks for its messages and test_refleaks.py runs for
    growth."""
    import moxen_testing as T

    m = moxen
    rows = []

    def err(name, call, exc, message, **kwargs):
        taken = sum(row.name == name or row.name.startswith(f"{name} #") for row in rows)
        rows.append(ErrorCall(f"{name} #{taken + 1}" if taken else name, call, exc, message, **kwargs))

    # -- binding: every function that takes parameters, the same faults
    functions = {**{getattr(m, n): p for n, p in SIGNATURES.items() if p},
                 **{getattr(T, n): p for n, p in MAKER_SIGNATURES.items()}}
    for fn, params in functions.items():
        name, n = fn.__name__, len(params)
        unexpected = f"{name}() got an unexpected keyword argument"
        err(f"{name}: too many positional", lambda fn=fn, n=n: fn(*range(n + 1)), TypeError,
            f"{name}() takes {n} positional arguments but {n + 1} were given")
        err(f"{name}: unexpected keyword", lambda fn=fn: fn(nope=1), TypeError, f"{unexpected} 'nope'")
        err(f"{name}: unexpected non-ASCII keyword", lambda fn=fn: fn(**{"日期": 1}), TypeError,
            f"{unexpected} '日期'")
        err(f"{name}: lone-surrogate keyword", lambda fn=fn: fn(**{"a\ud800": 1}), TypeError,
            f"{unexpected} 'a\ufffd\ufffd\ufffd'")
        err(f"{name}: keyword whose str() raises", lambda fn=fn: fn(**{UnprintableName("x"): 1}), TypeError,
            f"{unexpected} '<unprintable UnprintableName object>'", unraisable=Boom)
        err(f"{name}: keyword whose str() and type name fail",
            lambda fn=fn: fn(**{UnprintableNamelessName("x"): 1}), TypeError,
            f"{unexpected} '<unprintable object>'", unraisable=Boom)
        err(f"{name}: multiple values", lambda fn=fn, p=params[0]: fn(0, **{p: 1}), TypeError,
            f"{name}() got multiple values for argument '{params[0]}'")
        err(f"{name}: missing all", fn, TypeError, _missing(name, params))
        if n > 1:
            err(f"{name}: missing the last", lambda fn=fn, n=n: fn(*range(n - 1)), TypeError,
                _missing(name, params[-1:]))
    err("now_ms with an argument", lambda: m.now_ms(1), TypeError, _no_arguments("moxen.now_ms"))
    err("now_date with a keyword", lambda: m.now_date(x=1), TypeError, _no_arguments("moxen.now_date", x=1))

    # -- binding: the order of the checks and the matching of keyword names
    for call, message in [
        # too many positional arguments (checked before anything else)
        (lambda: m.safe_float(1.0, 2, 3), "safe_float() takes 2 positional arguments but 3 were given"),
        (lambda: m.ms_to_date(1, 2), "ms_to_date() takes 1 positional arguments but 2 were given"),
        (lambda: m.truncate_to_day(1, 2), "truncate_to_day() takes 1 positional arguments but 2 were given"),
        (lambda: m.str_to_date("a", "b"), "str_to_date() takes 1 positional arguments but 2 were given"),
        (lambda: m.str_to_date("a", "b", "c"), "str_to_date() takes 1 positional arguments but 3 were given"),
        (lambda: m.ms_to_date(1, 2, ts=3), "ms_to_date() takes 1 positional arguments but 2 were given"),
        (lambda: m.safe_float("x", "y", "z"), "safe_float() takes 2 positional arguments but 3 were given"),
        # a keyword that names no parameter: exact, case-sensitive, whole-name match
        (lambda: m.truncate_to_day(x=1), "truncate_to_day() got an unexpected keyword argument 'x'"),
        (lambda: m.ms_to_date(ms=1), "ms_to_date() got an unexpected keyword argument 'ms'"),
        (lambda: m.ms_to_date(TS=1), "ms_to_date() got an unexpected keyword argument 'TS'"),
        (lambda: m.ms_to_date(t=1), "ms_to_date() got an unexpected keyword argument 't'"),
        (lambda: m.safe_float(1.0, decimal=2), "safe_float() got an unexpected keyword argument 'decimal'"),
        (lambda: m.safe_float(1.0, decimals_=2), "safe_float() got an unexpected keyword argument 'decimals_'"),
        (lambda: m.ms_to_date(**{"ts\0": 1}), "ms_to_date() got an unexpected keyword argument 'ts\0'"),
        (lambda: m.date_to_str(s="x"), "date_to_str() got an unexpected keyword argument 's'"),
        (lambda: m.str_to_date(d="x"), "str_to_date() got an unexpected keyword argument 'd'"),
        # a parameter given twice
        (lambda: m.safe_float(1.0, 2, decimals=3), "safe_float() got multiple values for argument 'decimals'"),
        (lambda: m.ms_to_date(1, ts=2), "ms_to_date() got multiple values for argument 'ts'"),
        (lambda: m.safe_float(1, decimals=2, value=3), "safe_float() got multiple values for argument 'value'"),
        (lambda: m.date_to_str(at(2024, 1, 1), d=at(2024, 1, 1)),
         "date_to_str() got multiple values for argument 'd'"),
        # keywords are examined in call order
        (lambda: m.safe_float(1, x=1, value=2), "safe_float() got an unexpected keyword argument 'x'"),
        (lambda: m.safe_float(1, value=2, x=1), "safe_float() got multiple values for argument 'value'"),
        # missing parameters (examined after the keywords)
        (lambda: m.safe_float(decimals=2), "safe_float() missing 1 required positional argument: 'value'"),
        (lambda: m.safe_float(1.0), "safe_float() missing 1 required positional argument: 'decimals'"),
        (lambda: m.safe_float(value=1.0), "safe_float() missing 1 required positional argument: 'decimals'"),
        # binding fails before any argument is converted
        (lambda: m.safe_float("x", decimals="y", z=1), "safe_float() got an unexpected keyword argument 'z'"),
    ]:
        err(message, call, TypeError, message)

    # -- conversion: float64 (safe_float's value)
    err("float64: str", lambda: m.safe_float("1.5", 2), TypeError, f"argument 'value': {as_double_error('1.5')}")
    err("float64: None", lambda: m.safe_float(None, 2), TypeError, f"argument 'value': {as_double_error(None)}")
    for name, value in [("int too large", 2**1024), ("2**2000", 2**2000), ("-2**2000", -2**2000)]:
        err(f"float64: {name}", lambda v=value: m.safe_float(v, 2), OverflowError, as_double_error(value))
    err("float64: __float__ raises TypeError", lambda: m.safe_float(Raising(TypeError), 2), TypeError,
        "argument 'value': ")
    err("float64: TypeError with a cause", lambda: m.safe_float(Raising(type_error_with_cause), 2), TypeError,
        "argument 'value': no number here", cause=ValueError)
    err("float64: __float__ raises ValueError", lambda: m.safe_float(Raising(ValueError), 2), ValueError, "")
    err("float64: __float__ raises Boom", lambda: m.safe_float(Raising(Boom), 2), Boom, "")
    err("float64: __float__ returns a str", lambda: m.safe_float(FloatLike("1"), 2), TypeError,
        f"argument 'value': {as_double_error(FloatLike('1'))}")
    err("float64: TypeError whose str() raises",
        lambda: m.safe_float(Raising(lambda: TypeError(Unprintable())), 2), TypeError,
        "argument 'value': <unprintable TypeError object>", unraisable=Boom)
    err("float64: TypeError with lone surrogates", lambda: m.safe_float(Raising(lambda: TypeError("x\udc80")), 2),
        TypeError, "argument 'value': x\ufffd\ufffd\ufffd")
    err("float64: bad value reported before bad decimals", lambda: m.safe_float("x", -1), TypeError,
        f"argument 'value': {as_double_error('x')}")

    # -- conversion: int64 (ms_to_date's ts)
    too_large = as_long_error(2**63)
    for name, value in [("float", 1.5), ("whole float", 1.0), ("str", "1"), ("None", None)]:
        err(f"int64: {name}", lambda v=value: m.ms_to_date(v), TypeError, f"argument 'ts': {as_index_error(value)}")
    err("int64: 2**63", lambda: m.ms_to_date(2**63), OverflowError, too_large)
    err("int64: -2**63 - 1", lambda: m.ms_to_date(-(2**63) - 1), OverflowError, as_long_error(-(2**63) - 1))
    err("int64: __index__ raises TypeError", lambda: m.ms_to_date(Raising(TypeError)), TypeError, "argument 'ts': ")
    err("int64: __index__ raises ValueError", lambda: m.ms_to_date(Raising(ValueError)), ValueError, "")
    err("int64: __index__ raises Boom", lambda: m.ms_to_date(Raising(Boom)), Boom, "")
    err("int64: __index__ returns a str", lambda: m.ms_to_date(Index("1")), TypeError,
        f"argument 'ts': {as_index_error(Index('1'))}")
    err("int64: __index__ 2**63", lambda: m.ms_to_date(Index(2**63)), OverflowError, as_long_error(Index(2**63)))
    err("int64: __index__ 2**64", lambda: m.ms_to_date(Index(2**64)), OverflowError, as_long_error(Index(2**64)))

    # -- conversion: uint32 (safe_float's decimals)
    out_of_range = "out of range integral type conversion attempted"
    for decimals in (-1, 2**32, -2**63, 2**63 - 1, Index(-1)):
        err(f"uint32: {decimals!r}", lambda d=decimals: m.safe_float(1.0, d), OverflowError, out_of_range)
    for decimals in (2**63, 2**64, -2**64):
        err(f"uint32: {decimals!r}", lambda d=decimals: m.safe_float(1.0, d), OverflowError, as_long_error(decimals))
    for name, decimals in [("float", 2.0), ("str", "2")]:
        err(f"uint32: {name}", lambda d=decimals: m.safe_float(1.0, d), TypeError,
            f"argument 'decimals': {as_index_error(decimals)}")

    # -- conversion: text (str_to_date's s)
    for name, arg, type_name in [
        ("int", 5, "int"), ("bytes", b"2024-01-01T00:00:00Z", "bytes"), ("None", None, "NoneType"),
        ("datetime", at(2024, 1, 2), "datetime"), ("nested class", Outer.Inner(), "Outer.Inner"),
        ("type name unreadable", Nameless(), "<failed to extract type name>"),
        ("__qualname__ raises", BrokenQualname(), "<failed to extract type name>"),
        ("__qualname__ not text", NonTextQualname(), "<failed to extract type name>"),
    ]:
        err(f"text: {name}", lambda arg=arg: m.str_to_date(arg), TypeError,
            f"argument 's': '{type_name}' object cannot be converted to 'str'")
    encode_error = utf8_error("2024-01-02T03:04:05Z\ud800")
    err("text: lone surrogate", lambda: m.str_to_date("2024-01-02T03:04:05Z\ud800"), UnicodeEncodeError,
        encode_error)

    # -- conversion: UTC datetime (date_to_str's d, truncate_to_day's date)
    expected_utc = "expected datetime.timezone.utc"
    for name, call, type_name, param in [
        ("date", lambda: m.date_to_str(datetime.date(2024, 1, 1)), "date", "d"),
        ("str", lambda: m.date_to_str("2024-01-01T00:00:00Z"), "str", "d"),
        ("str to truncate_to_day", lambda: m.truncate_to_day("2024-01-01"), "str", "date"),
        ("time", lambda: m.truncate_to_day(datetime.time(1, tzinfo=utc)), "time", "date"),
        ("int", lambda: m.truncate_to_day(0), "int", "date"),
        ("__qualname__ raises", lambda: m.date_to_str(BrokenQualname()), "<failed to extract type name>", "d"),
    ]:
        err(f"datetime: {name}", call, TypeError,
            f"argument '{param}': '{type_name}' object cannot be converted to '{DATETIME_LABEL}'")
    zones = [
        ("naive", lambda: None, TypeError, "argument 'd': expected a datetime with non-None tzinfo"),
        ("+08:00", lambda: PLUS8, ValueError, expected_utc),
        ("+1us", lambda: datetime.timezone(datetime.timedelta(microseconds=1)), ValueError, expected_utc),
        ("-01:00", lambda: datetime.timezone(datetime.timedelta(hours=-1)), ValueError, expected_utc),
        ("zone equality False", lambda: Zone(lambda other: False), ValueError, expected_utc),
        ("zone equality NotImplemented", lambda: Zone(lambda other: NotImplemented), ValueError, expected_utc),
        ("zone equality raises TypeError", lambda: Zone(raiser(TypeError)), TypeError, "argument 'd': "),
        ("zone equality raises a TypeError with text", lambda: Zone(raiser(lambda: TypeError("eq failed"))),
         TypeError, "argument 'd': eq failed"),
        ("zone equality raises ValueError", lambda: Zone(raiser(lambda: ValueError("eq failed"))), ValueError,
         "eq failed"),
        ("zone equality raises a TypeError subclass", lambda: Zone(raiser(lambda: TypeErrorSub("eq failed"))),
         TypeErrorSub, "eq failed"),
        ("zone equality raises Boom", lambda: Zone(raiser(Boom)), Boom, ""),
        ("zone equality has no truth value",
         lambda: Zone(lambda other: Truth(raiser(lambda: ZeroDivisionError("no truth")))), ZeroDivisionError,
         "no truth"),
        ("zone equality's truth raises Boom", lambda: Zone(lambda other: Truth(raiser(lambda: Boom("no truth value")))),
         Boom, "no truth value"),
        ("zone equality's truth raises TypeError", lambda: Zone(lambda other: Truth(raiser(lambda: TypeError("no truth")))),
         TypeError, "argument 'd': no truth"),
    ]
    if ZONEINFO_UTC is not None:
        zones.append(("zoneinfo UTC", lambda: ZONEINFO_UTC, ValueError, expected_utc))
    for name, make_tz, exc, message in zones:
        err(f"datetime: {name}", lambda make_tz=make_tz: m.date_to_str(aware(make_tz())), exc, message)
    err("datetime: +08:00 to truncate_to_day", lambda: m.truncate_to_day(aware(PLUS8)), ValueError, expected_utc)
    err("datetime: zone equality raises ValueError in truncate_to_day",
        lambda: m.truncate_to_day(aware(Zone(raiser(ValueError)))), ValueError, "")

    # -- the errors of the native bodies (str_to_date's parse errors are
    # test_date_text.py's table)
    for text, message in [("2024-13-01T00:00:00Z", OUT_OF_RANGE), ("2024-01-02T03:04:05+0800", INVALID),
                          ("2024-01-02T03:04:05", TOO_SHORT), ("2024-01-02T03:04:05Z ", TRAILING)]:
        err(f"make_candle(open_time={text!r})", lambda text=text: new_candle(text), ValueError, message)
    for text, year in [("0000-01-01T00:00:00Z", 0), ("9999-12-31T23:00:00-01:00", 10000)]:
        err(f"str_to_date: year {year}", lambda text=text: m.str_to_date(text), ValueError, year_out_of_range(year))
    err("ms_to_date: below the calendar", lambda: m.ms_to_date(-8334601315200001), RuntimeError, TIMESTAMP_FAILED)
    err("ms_to_date: above the calendar", lambda: m.ms_to_date(8210266876800000), RuntimeError, TIMESTAMP_FAILED)
    err("ms_to_date: year 0", lambda: m.ms_to_date(-62135596800001), ValueError, year_out_of_range(0))
    err("ms_to_date: last instant of the calendar", lambda: m.ms_to_date(8210266876799999), ValueError,
        year_out_of_range(262142))
    for name, fields in [("before 1677", (1677, 9, 21, 0, 12, 43, 145224)),
                         ("after 2262", (2262, 4, 11, 23, 47, 16, 854776)), ("year 1", (1, 1, 1))]:
        err(f"truncate_to_day: {name}", lambda fields=fields: m.truncate_to_day(aware(utc, *fields)), RuntimeError,
            NS_LIMIT_EXCEEDED)

    # -- moxen_testing's own argument errors
    def pair(kind=0, code="c"):
        return T.make_pair(kind, code, "b", "q", 1, 2, 3)

    err("make_pair: member out of range", lambda: pair(2), ValueError, "TradeKind has no member with value 2")
    err("make_pair: huge member value", lambda: pair(2**70), ValueError,
        f"TradeKind has no member with value {2**70}")
    err("make_pair: negative member value", lambda: pair(-1), ValueError, "TradeKind has no member with value -1")
    err("make_pair: member of another class", lambda: pair(m.RunMode.Live), TypeError,
        "argument 'kind': expected an int or a member of TradeKind")
    err("make_pair: member name", lambda: pair("Spot"), TypeError,
        "argument 'kind': expected an int or a member of TradeKind")
    err("make_pair: lone surrogate", lambda: pair(code="c\udfff"), UnicodeEncodeError, utf8_error("c\udfff"))
    err("make_candle: lone surrogate time", lambda: new_candle("2024-01-02T03:04:05Z\ud800"), UnicodeEncodeError,
        encode_error)
    err("make_candle: naive time", lambda: new_candle(datetime.datetime(2024, 1, 1)), TypeError,
        "argument 'open_time': expected a datetime with non-None tzinfo")
    err("make_candle: +08:00 time", lambda: new_candle(aware(PLUS8)), ValueError, expected_utc)
    err("make_candle: trades too large",
        lambda: T.make_candle(0, "c", 0, "2024-01-01T00:00:00Z", "2024-01-01T00:00:00Z", 1, 1, 1, 1, 1, 1, 2**63),
        OverflowError, too_large)
    err("make_position: leverage beyond int32", lambda: T.make_position(0, "c", 0, 1.0, 1.0, 2**31), OverflowError,
        out_of_range)
    err("make_order: bad float", lambda: T.make_order("i", 0, 0, 0, "c", 0, "1", 1, 1, 1, 1, aware(utc)), TypeError,
        f"argument 'volume': {as_double_error('1')}")
    return rows


ERROR_CALLS = _error_calls()
