"""Random calls of every function of moxen and moxen_testing.

Each example binds a random mix of positional and keyword arguments (real
parameter names, other names, names with lone surrogates or whose str()
raises) holding a random mix of objects: plain values that convert, values
just outside a range, and objects whose __index__, __float__, zone equality
or exception text misbehave. Whatever the mix, a call must end in a result of
the function's type or in one of the exceptions the binder, the converters
and the bodies raise, with the messages they use; an exception raised by the
caller's own objects comes out as the very same object. Never a SystemError
(the interpreter's verdict on a result returned with an exception set, or an
error without one), never a crash.
"""
import datetime as dt
import functools
import math
import os
import random
import sys
import warnings

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import moxen
import moxen_testing
from support import (YEAR_OUT_OF_RANGE, ENUM_CLASSES, FIELDS, LEAP_WARNING, MAKER_SIGNATURES, PLUS8, RECORD_CLASSES, RUNTIME_MESSAGES,
                     SIGNATURES, ZONEINFO_UTC, Boom,
                     DateTimeSub, FloatLike, FloatSub, Index, IntSub, Nameless, Raising, StrSub, Truth, TypeErrorSub,
                     Unprintable, UnprintableName, Zone, make_record, raiser, unraisable_reports)

UTC = dt.timezone.utc
# Examples per function; MOXEN_FUZZ_EXAMPLES=n runs n for every function.
# An example of a record maker costs several times more to draw (six to
# twelve parameters); now_date and now_ms only ever get surplus arguments.
EXAMPLES = {"now_date": 100, "now_ms": 100, "make_pair": 150, "make_candle": 150, "make_order": 150,
            "make_position": 150}
DEFAULT_EXAMPLES = 300
if os.environ.get("MOXEN_FUZZ_EXAMPLES"):
    EXAMPLES, DEFAULT_EXAMPLES = {}, int(os.environ["MOXEN_FUZZ_EXAMPLES"])

# Exceptions the caller's objects raise, kept so that an exception coming out
# of a call can be checked to be the one raised, not a copy or a wrapper.
RAISED = []


def own(exc):
    RAISED.append(exc)
    return exc


EXCEPTION_MAKERS = [
    lambda: own(TypeError("not today")),
    lambda: own(TypeError(Unprintable())),
    lambda: own(TypeError("lone \udc80 surrogate")),
    lambda: own(ValueError("bad value")),
    lambda: own(Boom("boom")),
    lambda: own(TypeErrorSub("a subclass")),
]


def no_truth_value(other):
    """A zone equality whose result has no truth value."""
    return Truth(raiser(lambda: own(Boom("no truth value"))))


# ------------------------------------------------------------- strategies

surrogates = st.integers(0xD800, 0xDFFF).map(chr)


def rfc3339_pool(count=400, seed=20240102):
    """Mostly well-formed RFC 3339 texts, with fields that may be out of
    range and, now and then, a damaged one. Made once, up front: drawing each
    field through the strategies would cost more than all the calls."""
    rng = random.Random(seed)
    pool = []
    for _ in range(count):
        text = (f"{rng.randint(0, 9999):04d}-{rng.randint(0, 13):02d}-{rng.randint(0, 32):02d}"
                f"{rng.choice('Tt ')}{rng.randint(0, 24):02d}:{rng.randint(0, 60):02d}:{rng.randint(0, 61):02d}")
        if rng.random() < 0.5:
            text += "." + "".join(rng.choice("0123456789") for _ in range(rng.randint(1, 12)))
        if rng.random() < 0.3:
            text += rng.choice(["Z", "z", "+00:00", "-23:59", "+24:00"])
        else:
            text += f"{rng.choice(['+', '-', chr(0x2212)])}{rng.randint(0, 25):02d}:{rng.randint(0, 60):02d}"
        if rng.random() < 0.1:
            cut = rng.randint(0, len(text))
            text = text[:cut] + rng.choice(["", "x", " ", "\u00e9", "\ud800", "0"]) + text[cut + rng.randint(0, 2):]
        pool.append(text)
    return pool


rfc3339 = st.sampled_from(rfc3339_pool())


texts = st.one_of(
    rfc3339,
    st.text(max_size=12),
    st.lists(st.one_of(st.characters(), surrogates), max_size=6).map("".join),
    rfc3339.map(StrSub),
)

ints = st.one_of(
    st.integers(-10, 10),
    st.integers(-(2**70), 2**70),
    st.sampled_from([2**31 - 1, 2**31, 2**32 - 1, 2**32, 2**63 - 1, 2**63, -(2**63), -(2**63) - 1,
                     2**64, 10**400, -62135596800001, 253402300800000, 8210266876800000]),
    st.booleans(),
    st.integers(-5, 5).map(IntSub),
)

floats = st.one_of(
    st.floats(),
    st.sampled_from([math.nan, math.inf, -math.inf, -0.0, -1.0, 5e-324, 1.7976931348623157e308]),
    st.floats(allow_nan=False).map(FloatSub),
)

zones = st.one_of(
    st.sampled_from([UTC, dt.timezone(dt.timedelta(0)), PLUS8, PLUS8 if ZONEINFO_UTC is None else ZONEINFO_UTC]),
    st.sampled_from([lambda other: True, lambda other: False, lambda other: NotImplemented, no_truth_value]
                    + [raiser(make) for make in EXCEPTION_MAKERS]).map(Zone),
)

aware_utc = st.one_of(
    st.datetimes(),
    st.datetimes(dt.datetime(1677, 9, 22), dt.datetime(2262, 4, 10)),  # within truncate_to_day's reach
).map(lambda d: d.replace(tzinfo=UTC))
datetimes = st.one_of(
    aware_utc,
    st.datetimes(),
    st.builds(lambda d, tz: d.replace(tzinfo=tz), st.datetimes(), zones),
    st.builds(lambda d, fold: DateTimeSub(d.year, d.month, d.day, d.hour, d.minute, d.second,
                                          d.microsecond, tzinfo=UTC, fold=fold),
              st.datetimes(), st.integers(0, 1)),
)

MEMBERS = [getattr(cls, name) for cls in ENUM_CLASSES for name in dir(cls) if not name.startswith("_")]
RECORDS = [make_record(cls) for cls in RECORD_CLASSES]

odd = st.one_of(
    st.builds(Index, st.one_of(st.integers(-(2**65), 2**65), st.just("3"), st.none())),
    st.builds(FloatLike, st.one_of(st.floats(), st.just("1.0"))),
    st.sampled_from(EXCEPTION_MAKERS).map(Raising),
    st.just(None).map(lambda _: Nameless()),  # (hypothesis would read the type's name)
)

objects = st.one_of(
    ints, floats, texts, st.binary(max_size=8), st.none(), datetimes, st.dates(),
    st.sampled_from(MEMBERS), st.sampled_from(RECORDS), odd,
)

def member_or_int(cls):
    members = [getattr(cls, name) for name in dir(cls) if not name.startswith("_")]
    return st.one_of(st.sampled_from(members), st.integers(0, len(members) - 1))


# What a parameter usually gets: a value of the kind it converts, so that
# calls also get past their first parameters and now and then succeed.
numbers = st.one_of(st.floats(), st.integers(-(2**53), 2**53))
datetime_args = st.one_of(aware_utc, rfc3339)
VALID = {
    "value": numbers, "decimals": st.integers(0, 2**32 - 1), "date": aware_utc, "s": rfc3339,
    "d": aware_utc, "ts": st.integers(-62135596800000, 253402300799999),
    "kind": member_or_int(moxen.TradeKind), "type": member_or_int(moxen.TradeType),
    "side": member_or_int(moxen.TradeSide), "status": member_or_int(moxen.OrderStatus),
    "interval": member_or_int(moxen.CandleInterval), "code": st.text(), "base": st.text(), "quote": st.text(),
    "id": st.text(), "open_time": datetime_args, "close_time": datetime_args, "create_time": datetime_args,
    "trades": ints, "leverage": st.integers(-(2**31), 2**31 - 1),
}
for name in ("min_volume", "min_price", "min_amount", "open", "high", "low", "close", "volume", "amount",
             "price", "filled_volume", "filled_price", "fee"):
    VALID[name] = numbers

# function: check of a result
is_utc_datetime = lambda r: type(r) is dt.datetime and r.tzinfo is UTC and r.fold == 0  # noqa: E731
RESULT_CHECKS = {
    moxen.safe_float: lambda r: type(r) is float,
    moxen.truncate_to_day: is_utc_datetime,
    moxen.str_to_date: is_utc_datetime,
    moxen.date_to_str: lambda r: type(r) is str and r.endswith("+00:00"),
    moxen.ms_to_date: is_utc_datetime,
    moxen.now_date: is_utc_datetime,
    moxen.now_ms: lambda r: type(r) is int,
    **{getattr(moxen_testing, f"make_{cls.__name__.lower()}"): (lambda r, cls=cls: type(r) is cls)
       for cls in RECORD_CLASSES},
}
# function: (parameters, check of a result)
FUNCTIONS = {fn: ({**SIGNATURES, **MAKER_SIGNATURES}[fn.__name__], check) for fn, check in RESULT_CHECKS.items()}
ALL_NAMES = sorted({p for params, _ in FUNCTIONS.values() for p in params})

keyword_names = st.one_of(
    st.sampled_from(ALL_NAMES),
    st.text(max_size=6),
    st.lists(st.one_of(st.characters(), surrogates), min_size=1, max_size=4).map("".join),
    st.sampled_from(ALL_NAMES).map(UnprintableName),
)


one_in_10 = st.integers(0, 9).map(lambda n: n == 0)
surplus_args = st.lists(objects, min_size=1, max_size=2)
surplus_keywords = st.lists(st.tuples(keyword_names, objects), min_size=1, max_size=2)


@functools.lru_cache(maxsize=None)
def few_of(n):
    """Up to two of n parameters, most often none."""
    return st.sets(st.integers(0, n - 1), max_size=2)


@st.composite
def arguments(draw, params):
    """(args, kwargs): the parameters' values, a few of them odd objects,
    split between positions and keywords in a random order, now and then one
    left out or some surplus added."""
    n = len(params)
    odd_ones = draw(few_of(n)) if n else ()
    values = [draw(objects) if i in odd_ones else draw(VALID[p]) for i, p in enumerate(params)]
    npos = draw(st.integers(0, n))
    args = values[:npos]
    by_keyword = draw(st.permutations(range(npos, n)))
    if draw(one_in_10):
        by_keyword = by_keyword[1:]  # a missing one
    kwargs = {params[i]: values[i] for i in by_keyword}
    if npos == n and draw(one_in_10):
        args += draw(surplus_args)
    if draw(one_in_10):
        kwargs.update(draw(surplus_keywords))
    return args, kwargs


# ------------------------------------------------------------------ checks

def check_exception(fn, params, err):
    name = fn.__name__
    assert not isinstance(err, SystemError), repr(err)
    if isinstance(err, (Boom, TypeErrorSub)) or type(err) is ValueError and err.args == ("bad value",):
        # the caller's own exception, the very object its code raised
        assert any(err is raised for raised in RAISED), f"{err!r} is not the exception that was raised"
        return
    assert type(err) in (TypeError, ValueError, OverflowError, RuntimeError, UnicodeEncodeError), repr(err)
    message = str(err)
    if type(err) is TypeError:
        if message.startswith("argument '"):
            param = message[len("argument '"):].split("'", 1)[0]
            assert param in params, message
        else:
            # The interpreter's own refusal of any argument by now_date and
            # now_ms names the function with its module on some versions.
            assert message.startswith((f"{name}()", f"{fn.__module__}.{name}()")), message
    elif type(err) is RuntimeError:
        assert message in RUNTIME_MESSAGES, message


def check_call(fn, params, is_result, args, kwargs, warning_action):
    RAISED.clear()
    with unraisable_reports() as unraisable, warnings.catch_warnings(record=True) as shown:
        warnings.simplefilter(warning_action)
        try:
            result = fn(*args, **kwargs)
        except Exception as err:
            check_exception(fn, params, err)
        else:
            assert is_result(result), repr(result)
            assert sys.exc_info() == (None, None, None)
            assert type(moxen.now_ms()) is int  # nothing left pending behind the result
            for field in FIELDS.get(type(result), ()):
                try:
                    getattr(result, field)
                except ValueError as err:  # a date the datetime type cannot hold
                    assert YEAR_OUT_OF_RANGE.fullmatch(str(err)), repr(err)
    for report in unraisable:
        # the str() of a caller's exception, or the leap-second warning under "error"
        assert report[0] in (Boom, UserWarning), report
    for warning in shown:
        assert warning.category is UserWarning, warning
        assert str(warning.message) == LEAP_WARNING


@pytest.mark.parametrize("fn", list(FUNCTIONS), ids=lambda fn: f"{fn.__module__}.{fn.__name__}")
def test_random_calls(fn):
    params, is_result = FUNCTIONS[fn]

    @settings(max_examples=EXAMPLES.get(fn.__name__, DEFAULT_EXAMPLES), deadline=None, suppress_health_check=[HealthCheck.too_slow])
    @given(call=arguments(params), warning_action=st.sampled_from(["always", "error", "ignore"]))
    def random_call(call, warning_action):
        args, kwargs = call
        check_call(fn, params, is_result, args, kwargs, warning_action)

    random_call()
