"""Argument binding, argument conversion and its error rule, and the
date-time result conversion, as every module function shares them."""
import datetime

import pytest

import moxen
from support import (PLUS8, ZONEINFO_UTC, Boom, FloatLike, FloatSub, Index, IntSub, Raising, StrSub, Truth,
                     TypeErrorSub, UnprintableName, UnprintableNamelessName, Unprintable, Zone, raiser,
                     raises_exactly, utc)

D = datetime.datetime


# ---------------------------------------------------------------- binding

BINDING_ERRORS = [
    # too many positional arguments (checked before anything else)
    (lambda: moxen.safe_float(1.0, 2, 3), "safe_float() takes 2 positional arguments but 3 were given"),
    (lambda: moxen.ms_to_date(1, 2), "ms_to_date() takes 1 positional arguments but 2 were given"),
    (lambda: moxen.truncate_to_day(1, 2), "truncate_to_day() takes 1 positional arguments but 2 were given"),
    (lambda: moxen.str_to_date("a", "b", "c"), "str_to_date() takes 1 positional arguments but 3 were given"),
    (lambda: moxen.ms_to_date(1, 2, ts=3), "ms_to_date() takes 1 positional arguments but 2 were given"),
    (lambda: moxen.safe_float("x", "y", "z"), "safe_float() takes 2 positional arguments but 3 were given"),
    # a keyword that names no parameter: exact, case-sensitive, whole-name match
    (lambda: moxen.truncate_to_day(x=1), "truncate_to_day() got an unexpected keyword argument 'x'"),
    (lambda: moxen.ms_to_date(ms=1), "ms_to_date() got an unexpected keyword argument 'ms'"),
    (lambda: moxen.ms_to_date(TS=1), "ms_to_date() got an unexpected keyword argument 'TS'"),
    (lambda: moxen.ms_to_date(t=1), "ms_to_date() got an unexpected keyword argument 't'"),
    (lambda: moxen.safe_float(1.0, decimal=2), "safe_float() got an unexpected keyword argument 'decimal'"),
    (lambda: moxen.safe_float(1.0, decimals_=2), "safe_float() got an unexpected keyword argument 'decimals_'"),
    (lambda: moxen.ms_to_date(**{"ts\0": 1}), "ms_to_date() got an unexpected keyword argument 'ts\0'"),
    (lambda: moxen.date_to_str(s="x"), "date_to_str() got an unexpected keyword argument 's'"),
    # a parameter given twice
    (lambda: moxen.safe_float(1.0, 2, decimals=3), "safe_float() got multiple values for argument 'decimals'"),
    (lambda: moxen.ms_to_date(1, ts=2), "ms_to_date() got multiple values for argument 'ts'"),
    (lambda: moxen.safe_float(1, decimals=2, value=3), "safe_float() got multiple values for argument 'value'"),
    # keywords are examined in call order
    (lambda: moxen.safe_float(1, x=1, value=2), "safe_float() got an unexpected keyword argument 'x'"),
    (lambda: moxen.safe_float(1, value=2, x=1), "safe_float() got multiple values for argument 'value'"),
    # missing parameters (examined after the keywords)
    (lambda: moxen.safe_float(), "safe_float() missing 2 required positional arguments: 'value' and 'decimals'"),
    (lambda: moxen.safe_float(decimals=2), "safe_float() missing 1 required positional argument: 'value'"),
    (lambda: moxen.safe_float(1.0), "safe_float() missing 1 required positional argument: 'decimals'"),
    (lambda: moxen.safe_float(value=1.0), "safe_float() missing 1 required positional argument: 'decimals'"),
    (lambda: moxen.date_to_str(), "date_to_str() missing 1 required positional argument: 'd'"),
    (lambda: moxen.str_to_date(), "str_to_date() missing 1 required positional argument: 's'"),
    (lambda: moxen.ms_to_date(), "ms_to_date() missing 1 required positional argument: 'ts'"),
    (lambda: moxen.truncate_to_day(), "truncate_to_day() missing 1 required positional argument: 'date'"),
    # binding fails before any argument is converted
    (lambda: moxen.safe_float("x", decimals="y", z=1), "safe_float() got an unexpected keyword argument 'z'"),
]


@pytest.mark.parametrize("call,message", BINDING_ERRORS, ids=[m for _, m in BINDING_ERRORS])
def test_binding_error(call, message):
    raises_exactly(TypeError, message, call)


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

class Outer:
    class Inner:
        pass


class BrokenQualnameMeta(type):
    def __getattribute__(cls, name):
        if name == "__qualname__":
            raise RuntimeError("no qualname")
        return super().__getattribute__(name)


class BrokenQualname(metaclass=BrokenQualnameMeta):
    pass


class NonTextQualnameMeta(type):
    def __getattribute__(cls, name):
        if name == "__qualname__":
            return 42
        return super().__getattribute__(name)


class NonTextQualname(metaclass=NonTextQualnameMeta):
    pass


TYPE_MISMATCHES = [
    (moxen.str_to_date, 5, "argument 's': 'int' object cannot be converted to 'str'"),
    (moxen.str_to_date, b"2024-01-01T00:00:00Z", "argument 's': 'bytes' object cannot be converted to 'str'"),
    (moxen.str_to_date, None, "argument 's': 'NoneType' object cannot be converted to 'str'"),
    (moxen.str_to_date, Outer.Inner(), "argument 's': 'Outer.Inner' object cannot be converted to 'str'"),
    (moxen.str_to_date, BrokenQualname(),
     "argument 's': '<failed to extract type name>' object cannot be converted to 'str'"),
    (moxen.str_to_date, NonTextQualname(),
     "argument 's': '<failed to extract type name>' object cannot be converted to 'str'"),
    (moxen.date_to_str, datetime.date(2024, 1, 1),
     "argument 'd': 'date' object cannot be converted to 'datetime.datetime'"),
    (moxen.date_to_str, "2024-01-01T00:00:00Z",
     "argument 'd': 'str' object cannot be converted to 'datetime.datetime'"),
    (moxen.truncate_to_day, datetime.time(1, tzinfo=utc),
     "argument 'date': 'time' object cannot be converted to 'datetime.datetime'"),
    (moxen.truncate_to_day, 0, "argument 'date': 'int' object cannot be converted to 'datetime.datetime'"),
    (moxen.date_to_str, BrokenQualname(),
     "argument 'd': '<failed to extract type name>' object cannot be converted to 'datetime.datetime'"),
]


@pytest.mark.parametrize("func,arg,message", TYPE_MISMATCHES, ids=[m for _, _, m in TYPE_MISMATCHES])
def test_type_mismatch(func, arg, message):
    err = raises_exactly(TypeError, message, func, arg)
    assert err.__cause__ is None


# ------------------------------------------------------------ converters

@pytest.mark.parametrize("value,expected", [
    (1.25, 1.25), (FloatSub(1.25), 1.25), (3, 3.0), (IntSub(5), 5.0), (True, 1.0), (False, 0.0),
    (FloatLike(1.25), 1.25), (Index(7), 7.0),
    (-1, -1.0), (-1.0, -1.0), (FloatSub(-1.0), -1.0), (FloatLike(-1.0), -1.0), (Index(-1), -1.0),
], ids=repr)
def test_float64_accepts(value, expected):
    result = moxen.safe_float(value, 2)
    assert type(result) is float and result == expected


@pytest.mark.parametrize("value,exc_type,message", [
    ("1.5", TypeError, "argument 'value': must be real number, not str"),
    (None, TypeError, "argument 'value': must be real number, not NoneType"),
    (2 ** 2000, OverflowError, "int too large to convert to float"),
    (-2 ** 2000, OverflowError, "int too large to convert to float"),
])
def test_float64_refuses(value, exc_type, message):
    raises_exactly(exc_type, message, moxen.safe_float, value, 2)


def test_float64_bad_float_result_is_prefixed():
    with pytest.raises(TypeError) as info:
        moxen.safe_float(FloatLike("1.5"), 2)
    assert type(info.value) is TypeError
    assert str(info.value).startswith("argument 'value': ")
    assert "__float__ returned non-float" in str(info.value)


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


@pytest.mark.parametrize("ts,exc_type,message", [
    (2 ** 63, OverflowError, "Python int too large to convert to C long"),
    (-2 ** 63 - 1, OverflowError, "Python int too large to convert to C long"),
    (Index(2 ** 63), OverflowError, "Python int too large to convert to C long"),
    (1.5, TypeError, "argument 'ts': 'float' object cannot be interpreted as an integer"),
    (1.0, TypeError, "argument 'ts': 'float' object cannot be interpreted as an integer"),
    ("1", TypeError, "argument 'ts': 'str' object cannot be interpreted as an integer"),
    (None, TypeError, "argument 'ts': 'NoneType' object cannot be interpreted as an integer"),
], ids=repr)
def test_int64_refuses(ts, exc_type, message):
    raises_exactly(exc_type, message, moxen.ms_to_date, ts)


@pytest.mark.parametrize("decimals,expected", [
    (0, 1.0), (1, 1.3), (True, 1.3), (Index(1), 1.3), (IntSub(1), 1.3), (4294967295, 1.25),
], ids=repr)
def test_uint32_accepts(decimals, expected):
    assert moxen.safe_float(1.25, decimals) == expected


@pytest.mark.parametrize("decimals,exc_type,message", [
    (-1, OverflowError, "out of range integral type conversion attempted"),
    (4294967296, OverflowError, "out of range integral type conversion attempted"),
    (-2 ** 63, OverflowError, "out of range integral type conversion attempted"),
    (2 ** 63 - 1, OverflowError, "out of range integral type conversion attempted"),
    (Index(-1), OverflowError, "out of range integral type conversion attempted"),
    (2 ** 63, OverflowError, "Python int too large to convert to C long"),
    (2 ** 64, OverflowError, "Python int too large to convert to C long"),
    (-2 ** 64, OverflowError, "Python int too large to convert to C long"),
    (2.0, TypeError, "argument 'decimals': 'float' object cannot be interpreted as an integer"),
    ("2", TypeError, "argument 'decimals': 'str' object cannot be interpreted as an integer"),
], ids=repr)
def test_uint32_refuses(decimals, exc_type, message):
    raises_exactly(exc_type, message, moxen.safe_float, 1.0, decimals)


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

    raises_exactly(TypeError, "argument 'value': must be real number, not str", moxen.safe_float, "x", -1)
    raises_exactly(TypeError, "argument 'value': must be real number, not str",
                   moxen.safe_float, "x", Recording("decimals", 2))
    assert seen == []
    raises_exactly(OverflowError, "int too large to convert to float", moxen.safe_float, 2 ** 2000, "x")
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


def _zoneinfo_utc():
    if ZONEINFO_UTC is None:
        pytest.skip("no time zone database")
    return ZONEINFO_UTC


REFUSED_ZONES = [
    (lambda: None, TypeError, "argument 'd': expected a datetime with non-None tzinfo"),
    (lambda: PLUS8, ValueError, "expected datetime.timezone.utc"),
    (lambda: datetime.timezone(datetime.timedelta(microseconds=1)), ValueError, "expected datetime.timezone.utc"),
    (lambda: datetime.timezone(datetime.timedelta(hours=-1)), ValueError, "expected datetime.timezone.utc"),
    (_zoneinfo_utc, ValueError, "expected datetime.timezone.utc"),
    (lambda: Zone(lambda o: False), ValueError, "expected datetime.timezone.utc"),
    (lambda: Zone(lambda o: NotImplemented), ValueError, "expected datetime.timezone.utc"),
    (lambda: Zone(raiser(lambda: TypeError("eq failed"))), TypeError, "argument 'd': eq failed"),
    (lambda: Zone(raiser(lambda: ValueError("eq failed"))), ValueError, "eq failed"),
    (lambda: Zone(raiser(lambda: TypeErrorSub("eq failed"))), TypeErrorSub, "eq failed"),
    (lambda: Zone(lambda o: Truth(raiser(lambda: ZeroDivisionError("no truth")))), ZeroDivisionError, "no truth"),
    (lambda: Zone(lambda o: Truth(raiser(lambda: TypeError("no truth")))), TypeError, "argument 'd': no truth"),
]


@pytest.mark.parametrize("make_tz,exc_type,message", REFUSED_ZONES, ids=[m for _, _, m in REFUSED_ZONES])
def test_utc_datetime_refused_zones(make_tz, exc_type, message):
    raises_exactly(exc_type, message, moxen.date_to_str, D(2024, 1, 2, 3, 4, 5, tzinfo=make_tz()))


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
