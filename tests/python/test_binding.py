"""Argument binding, argument conversion and its error rule, and the
date-time result conversion, as every module function shares them."""
import datetime

import pytest

import moxen
from support import (ERROR_CALLS, as_double_error, Boom, FloatLike, FloatSub, Index, IntSub, Raising, StrSub, Truth, TypeErrorSub,
                     UnprintableName, UnprintableNamelessName, Unprintable, Zone, raises_exactly, unraisable_reports,
                     utc)

D = datetime.datetime


# ------------------------------------ binding, conversion and parse errors

@pytest.mark.parametrize("row", ERROR_CALLS, ids=repr)
def test_error_call(row):
    """Every binding, conversion and parse error of the table in support.py:
    its exact type and text, what it reports on the way, and its cause."""
    with unraisable_reports() as reports:
        err = raises_exactly(row.exc, row.message, row.call)
    assert [type_ for type_, _, _ in reports] == ([row.unraisable] if row.unraisable else [])
    if row.cause is None:
        assert err.__cause__ is None
    else:
        assert type(err.__cause__) is row.cause


# ---------------------------------------------------------------- binding

class ShownKeyword(str):
    def __str__(self):
        return "shown"


def test_keyword_calls_bind_like_positional_ones():
    d = D(2024, 1, 2, 3, 4, 5, 6, tzinfo=utc)
    assert moxen.ms_to_date(ts=1704067200123) == moxen.ms_to_date(1704067200123)
    assert moxen.truncate_to_day(date=d) == moxen.truncate_to_day(d)
    assert moxen.date_to_str(d=d) == moxen.date_to_str(d)
    assert moxen.str_to_date(s="2024-01-02T03:04:05Z") == moxen.str_to_date("2024-01-02T03:04:05Z")
    assert (moxen.safe_float(value=2.675, decimals=2) == moxen.safe_float(decimals=2, value=2.675)
            == moxen.safe_float(2.675, decimals=2) == moxen.safe_float(2.675, 2) == 2.68)
    # A keyword name that is a str subclass matches by its text.
    assert moxen.ms_to_date(**{StrSub("ts"): 0}) == moxen.ms_to_date(0)


@pytest.mark.parametrize("keyword,shown", [
    ("\udc80", "\ufffd" * 3),
    ("t\udc80s", "t" + "\ufffd" * 3 + "s"),
    ("\ud800\udc00", "\ufffd" * 6),
    (ShownKeyword("ts"[::-1]), "shown"),
])
def test_unexpected_keyword_rendered_as_text(keyword, shown):
    raises_exactly(TypeError, f"ms_to_date() got an unexpected keyword argument '{shown}'",
                   lambda: moxen.ms_to_date(**{keyword: 1}))


def test_unprintable_keyword(unraisable):
    raises_exactly(TypeError, "ms_to_date() got an unexpected keyword argument '<unprintable UnprintableName object>'",
                   lambda: moxen.ms_to_date(**{UnprintableName("x"): 1}))
    assert len(unraisable) == 1
    exc_type, exc, obj = unraisable[0]
    assert exc_type is Boom and str(exc) == "str() refused"
    assert type(obj) is UnprintableName


def test_unprintable_keyword_of_nameless_type(unraisable):
    raises_exactly(TypeError, "ms_to_date() got an unexpected keyword argument '<unprintable object>'",
                   lambda: moxen.ms_to_date(**{UnprintableNamelessName("x"): 1}))
    # the failure of str() is reported; that of the type's name is not
    assert len(unraisable) == 1 and unraisable[0][0] is Boom and str(unraisable[0][1]) == "str() refused"


# ------------------------------------------------- the argument-error rule

CONVERTED_PARAMS = [
    (lambda a: moxen.ms_to_date(a), "ts"),
    (lambda a: moxen.safe_float(a, 2), "value"),
    (lambda a: moxen.safe_float(1.0, a), "decimals"),
    (lambda a: moxen.safe_float(decimals=a, value=1.0), "decimals"),
]
CONVERTED_IDS = ["ts", "value", "decimals", "decimals-keyword"]


@pytest.mark.parametrize("exc", [ValueError("v"), OverflowError("o"), TypeErrorSub("s"), KeyError("k"),
                                 ZeroDivisionError("z")], ids=lambda e: type(e).__name__)
@pytest.mark.parametrize("call,param", CONVERTED_PARAMS, ids=CONVERTED_IDS)
def test_other_conversion_errors_pass_through(call, param, exc):
    with pytest.raises(type(exc)) as info:
        call(Raising(lambda: exc))
    assert info.value is exc   # the very exception, without prefix


@pytest.mark.parametrize("call,param", CONVERTED_PARAMS, ids=CONVERTED_IDS)
def test_exact_type_error_is_prefixed_with_the_parameter(call, param):
    raises_exactly(TypeError, f"argument '{param}': plain", call, Raising(lambda: TypeError("plain")))


def test_prefixed_error_keeps_the_cause_only():
    cause = KeyError("k")

    class ChainedIndex:
        def __index__(self):
            raise TypeError("x") from cause

    err = raises_exactly(TypeError, "argument 'ts': x", moxen.ms_to_date, ChainedIndex())
    assert err.__cause__ is cause
    assert not isinstance(err.__context__, TypeError)


def test_prefixed_error_without_cause():
    err = raises_exactly(TypeError, "argument 'ts': plain", moxen.ms_to_date, Raising(lambda: TypeError("plain")))
    assert err.__cause__ is None
    assert err.__context__ is None


def test_unprintable_conversion_error(unraisable):
    original = TypeError(Unprintable())
    raises_exactly(TypeError, "argument 'ts': <unprintable TypeError object>", moxen.ms_to_date,
                   Raising(lambda: original))
    assert len(unraisable) == 1
    exc_type, exc, obj = unraisable[0]
    assert exc_type is Boom and str(exc) == "str() refused"
    assert obj is original


def test_conversion_error_text_with_lone_surrogates():
    raises_exactly(TypeError, "argument 'ts': a" + "\ufffd" * 3 + "b", moxen.ms_to_date,
                   Raising(lambda: TypeError("a\udc80b")))


# ------------------------------------------------------ type mismatches

# ------------------------------------------------------------ converters

@pytest.mark.parametrize("value,expected", [
    (1.25, 1.25), (FloatSub(1.25), 1.25), (3, 3.0), (IntSub(5), 5.0), (True, 1.0), (False, 0.0),
    (FloatLike(1.25), 1.25), (Index(7), 7.0),
    (-1, -1.0), (-1.0, -1.0), (FloatSub(-1.0), -1.0), (FloatLike(-1.0), -1.0), (Index(-1), -1.0),
], ids=repr)
def test_float64_accepts(value, expected):
    result = moxen.safe_float(value, 2)
    assert type(result) is float and result == expected


@pytest.mark.parametrize("ts,expected", [
    (True, D(1970, 1, 1, 0, 0, 0, 1000, tzinfo=utc)),
    (False, D(1970, 1, 1, tzinfo=utc)),
    (Index(1000), D(1970, 1, 1, 0, 0, 1, tzinfo=utc)),
    (IntSub(-1), D(1969, 12, 31, 23, 59, 59, 999000, tzinfo=utc)),
    (-1, D(1969, 12, 31, 23, 59, 59, 999000, tzinfo=utc)),
    (Index(-1), D(1969, 12, 31, 23, 59, 59, 999000, tzinfo=utc)),
], ids=repr)
def test_int64_accepts(ts, expected):
    assert moxen.ms_to_date(ts) == expected


@pytest.mark.parametrize("decimals,expected", [
    (0, 1.0), (1, 1.3), (True, 1.3), (Index(1), 1.3), (IntSub(1), 1.3), (4294967295, 1.25),
], ids=repr)
def test_uint32_accepts(decimals, expected):
    assert moxen.safe_float(1.25, decimals) == expected


def test_text_accepts_str_subclass_and_refuses_lone_surrogates():
    assert moxen.str_to_date(StrSub("2024-01-02T03:04:05Z")) == D(2024, 1, 2, 3, 4, 5, tzinfo=utc)
    with pytest.raises(UnicodeEncodeError):
        moxen.str_to_date("2024-01-02T03:04:05Z\udc80")


def test_arguments_convert_in_order_and_stop_at_first_error():
    seen = []

    class Recording:
        def __init__(self, name, result):
            self.name, self.result = name, result

        def __index__(self):
            seen.append(self.name)
            if isinstance(self.result, BaseException):
                raise self.result
            return self.result

        __float__ = __index__

    not_a_number = f"argument 'value': {as_double_error('x')}"
    raises_exactly(TypeError, not_a_number, moxen.safe_float, "x", -1)
    raises_exactly(TypeError, not_a_number, moxen.safe_float, "x", Recording("decimals", 2))
    assert seen == []
    raises_exactly(OverflowError, as_double_error(2 ** 2000), moxen.safe_float, 2 ** 2000, "x")
    raises_exactly(TypeError, "argument 'decimals': d", moxen.safe_float,
                   decimals=Recording("decimals", TypeError("d")), value=Recording("value", 1.5))
    assert seen == ["value", "decimals"]


# ------------------------------------------------------ UTC date-times

class DateTimeSub(D):
    extra = "x"

    @property
    def year(self):
        return 1999

    @property
    def hour(self):
        return 23


ACCEPTED_ZONES = [
    utc,
    datetime.timezone(datetime.timedelta(0)),
    datetime.timezone(datetime.timedelta(0), "Z"),
    Zone(lambda other: True),
    Zone(lambda other: 1),
    Zone(lambda other: Truth(lambda: True)),
]


@pytest.mark.parametrize("tz", ACCEPTED_ZONES, ids=range(len(ACCEPTED_ZONES)))
def test_utc_datetime_accepted_zones(tz):
    assert moxen.date_to_str(D(2024, 1, 2, 3, 4, 5, 6, tzinfo=tz)) == "2024-01-02T03:04:05.000006+00:00"


def test_utc_datetime_reads_base_fields_of_a_subclass_and_ignores_fold():
    d = DateTimeSub(2024, 1, 2, 3, 4, 5, tzinfo=utc)
    assert d.year == 1999
    assert moxen.date_to_str(d) == "2024-01-02T03:04:05+00:00"
    folded = D(2024, 1, 2, 3, 4, 5, tzinfo=utc, fold=1)
    assert moxen.date_to_str(folded) == "2024-01-02T03:04:05+00:00"
    assert moxen.truncate_to_day(folded).fold == 0


def test_zone_is_compared_with_the_utc_singleton():
    seen = []
    moxen.date_to_str(D(2024, 1, 1, tzinfo=Zone(lambda other: seen.append(other) or True)))
    assert seen == [utc]
    assert seen[0] is utc


RESULTS = [
    lambda: moxen.ms_to_date(1704067200123),
    lambda: moxen.ms_to_date(-1),
    lambda: moxen.truncate_to_day(D(2024, 1, 2, 3, tzinfo=utc, fold=1)),
    lambda: moxen.truncate_to_day(DateTimeSub(2024, 1, 2, 3, tzinfo=utc)),
    lambda: moxen.str_to_date("2024-01-02T03:04:05+08:00"),
    moxen.now_date,
]


@pytest.mark.parametrize("make", RESULTS, ids=range(len(RESULTS)))
def test_datetime_results_are_plain_utc(make):
    result = make()
    assert type(result) is D
    assert result.tzinfo is utc
    assert result.fold == 0


def test_result_truncates_nanoseconds_to_microseconds():
    assert moxen.str_to_date("2024-01-02T03:04:05.999999999Z") == D(2024, 1, 2, 3, 4, 5, 999999, tzinfo=utc)
    assert moxen.str_to_date("2024-01-02T03:04:05.000000999Z") == D(2024, 1, 2, 3, 4, 5, tzinfo=utc)


# --------------------------------- moxen_testing binds as moxen's functions do

import moxen_testing  # noqa: E402


def joined(names):
    quoted = [f"'{n}'" for n in names]
    if len(quoted) <= 2:
        return " and ".join(quoted)
    return ", ".join(quoted[:-1]) + ", and " + quoted[-1]


# (function, its parameters, a valid value for each parameter, the first text parameter)
BINDERS = [
    (moxen.str_to_date, ["s"], ["2024-01-02T03:04:05Z"], "s"),
    (moxen.safe_float, ["value", "decimals"], [1.5, 2], None),
    (moxen_testing.make_pair, ["kind", "code", "base", "quote", "min_volume", "min_price", "min_amount"],
     [0, "A", "B", "C", 1.0, 1.0, 1.0], "code"),
    (moxen_testing.make_position, ["kind", "code", "side", "volume", "price", "leverage"],
     [0, "A", 0, 1.0, 2.0, 3], "code"),
]

# Each kind of wrong call, and the message any function of moxen or
# moxen_testing gives for it, from its name and parameters.
WRONG_CALLS = {
    "missing": (lambda f, p, v: f(), lambda name, p: f"{name}() missing {len(p)} required positional "
                f"{'argument' if len(p) == 1 else 'arguments'}: {joined(p)}"),
    "some missing": (lambda f, p, v: f(**{p[0]: v[0]}) if len(p) > 1 else f(),
                     lambda name, p: f"{name}() missing {max(len(p) - 1, 1)} required positional "
                     f"{'argument' if len(p) <= 2 else 'arguments'}: {joined(p[1:] or p)}"),
    "extra": (lambda f, p, v: f(*v, 0),
              lambda name, p: f"{name}() takes {len(p)} positional arguments but {len(p) + 1} were given"),
    "bad keyword": (lambda f, p, v: f(*v, nope=1), lambda name, p: f"{name}() got an unexpected keyword argument 'nope'"),
    "surrogate keyword": (lambda f, p, v: f(*v, **{"\udc80": 1}),
                          lambda name, p: f"{name}() got an unexpected keyword argument '{chr(0xfffd) * 3}'"),  # one per byte
    "twice": (lambda f, p, v: f(*v, **{p[0]: v[0]}),
              lambda name, p: f"{name}() got multiple values for argument '{p[0]}'"),
}


@pytest.mark.parametrize("wrong", WRONG_CALLS, ids=str)
@pytest.mark.parametrize("function, params, values, text_param", BINDERS, ids=lambda x: getattr(x, "__name__", ""))
def test_moxen_testing_binds_with_moxen_messages(wrong, function, params, values, text_param):
    call, message = WRONG_CALLS[wrong]
    raises_exactly(TypeError, message(function.__name__, params), call, function, params, values)


@pytest.mark.parametrize("function, params, values, text_param",
                         [b for b in BINDERS if b[3] is not None], ids=lambda x: getattr(x, "__name__", ""))
def test_moxen_testing_converts_with_moxen_messages(function, params, values, text_param):
    args = dict(zip(params, values))
    for wrong, shown in [(1, "int"), (b"x", "bytes"), (Unprintable(), "Unprintable")]:
        args[text_param] = wrong
        raises_exactly(TypeError, f"argument '{text_param}': '{shown}' object cannot be converted to 'str'",
                       function, **args)
    args[text_param] = "\udc80"
    with pytest.raises(UnicodeEncodeError):
        function(**args)


class StrRaises(int):
    def __str__(self):
        raise Boom("no text")


@pytest.mark.parametrize("value, shown, reported", [
    (7, "7", None),
    (-1, "-1", None),
    (2**70, str(2**70), None),
    (10**5000, "<unprintable int object>", ValueError),  # longer than str() prints
    (StrRaises(9), "<unprintable StrRaises object>", Boom),
], ids=["7", "-1", "2**70", "10**5000", "str raises"])
def test_enum_value_outside_its_class_is_always_a_value_error(value, shown, reported):
    with unraisable_reports() as reports:
        raises_exactly(ValueError, f"TradeKind has no member with value {shown}",
                       moxen_testing.make_position, value, "A", 0, 1.0, 2.0, 3)
    assert [type_ for type_, _, _ in reports] == ([reported] if reported else [])
