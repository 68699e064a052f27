"""ms_to_date, now_date, now_ms and truncate_to_day."""
import datetime

import pytest

import moxen
from support import PLUS8, YEAR_OUT_OF_RANGE, raises_exactly, utc

D = datetime.datetime

MS_TO_DATE = [
    (0, D(1970, 1, 1, tzinfo=utc)),
    (1, D(1970, 1, 1, 0, 0, 0, 1000, tzinfo=utc)),
    (999, D(1970, 1, 1, 0, 0, 0, 999000, tzinfo=utc)),
    (1704067200123, D(2024, 1, 1, 0, 0, 0, 123000, tzinfo=utc)),
    (-1, D(1969, 12, 31, 23, 59, 59, 999000, tzinfo=utc)),
    (-999, D(1969, 12, 31, 23, 59, 59, 1000, tzinfo=utc)),
    (-1000, D(1969, 12, 31, 23, 59, 59, tzinfo=utc)),
    (-1001, D(1969, 12, 31, 23, 59, 58, 999000, tzinfo=utc)),
    (-86400000, D(1969, 12, 31, tzinfo=utc)),
    (951782400000, D(2000, 2, 29, tzinfo=utc)),
    (-62135596800000, D(1, 1, 1, tzinfo=utc)),
    (253402300799999, D(9999, 12, 31, 23, 59, 59, 999000, tzinfo=utc)),
]


@pytest.mark.parametrize("ts,expected", MS_TO_DATE, ids=[str(t) for t, _ in MS_TO_DATE])
def test_ms_to_date(ts, expected):
    result = moxen.ms_to_date(ts)
    assert result == expected
    assert result.tzinfo is utc


@pytest.mark.parametrize("ts", [
    -62135596800001,         # year 0
    253402300800000,         # year 10000
    8210266876799999,        # last instant of the native calendar
    -8334601315200000,       # first accepted timestamp of the native calendar
    10 ** 15,
])
def test_ms_to_date_outside_python_years(ts):
    with pytest.raises(ValueError) as info:
        moxen.ms_to_date(ts)
    assert type(info.value) is ValueError
    assert YEAR_OUT_OF_RANGE.fullmatch(str(info.value)), info.value


@pytest.mark.parametrize("ts", [8210266876800000, -8334601315200001, 2 ** 63 - 1, -2 ** 63])
def test_ms_to_date_outside_calendar(ts):
    raises_exactly(RuntimeError, "时间戳转换失败", moxen.ms_to_date, ts)


def test_ms_to_date_argument_errors():
    with pytest.raises(OverflowError):
        moxen.ms_to_date(2 ** 63)
    with pytest.raises(TypeError) as info:
        moxen.ms_to_date(1.5)
    assert str(info.value).startswith("argument 'ts': ")
    assert moxen.ms_to_date(True) == D(1970, 1, 1, 0, 0, 0, 1000, tzinfo=utc)


def test_now_date_is_aware_utc():
    now = moxen.now_date()
    assert type(now) is D and now.tzinfo is utc
    assert now.year >= 2024


def test_now_ms_agrees_with_now_date():
    before = moxen.now_date()
    ms = moxen.now_ms()
    after = moxen.now_date()
    assert type(ms) is int
    # The clock is not monotonic, so only containment up to whole seconds
    # between two readings is asserted, and only when the clock did not step back.
    if before <= after:
        assert int(before.timestamp()) <= ms // 1000 <= int(after.timestamp())


@pytest.mark.parametrize("func,name", [(moxen.now_date, "now_date"), (moxen.now_ms, "now_ms")])
def test_now_refuses_arguments(func, name):
    with pytest.raises(TypeError):
        func(1)
    with pytest.raises(TypeError):
        func(x=1)
    with pytest.raises(TypeError):
        func(None)


TRUNCATE = [
    (D(2024, 1, 2, 3, 4, 5, 6), D(2024, 1, 2)),
    (D(2024, 1, 2), D(2024, 1, 2)),
    (D(2024, 1, 2, 23, 59, 59, 999999), D(2024, 1, 2)),
    (D(1970, 1, 1), D(1970, 1, 1)),
    (D(1970, 1, 1, 0, 0, 0, 1), D(1970, 1, 1)),
    (D(1969, 12, 31, 23, 59, 59, 999999), D(1969, 12, 31)),
    (D(1969, 12, 31), D(1969, 12, 31)),
    (D(1900, 3, 1, 12), D(1900, 3, 1)),
    (D(1677, 9, 21, 0, 12, 43, 145225), D(1677, 9, 21)),
    (D(1677, 9, 22), D(1677, 9, 22)),
    (D(2262, 4, 11, 23, 47, 16, 854775), D(2262, 4, 11)),
]


@pytest.mark.parametrize("value,expected", TRUNCATE, ids=[str(v) for v, _ in TRUNCATE])
def test_truncate_to_day(value, expected):
    result = moxen.truncate_to_day(value.replace(tzinfo=utc))
    assert result == expected.replace(tzinfo=utc)
    assert type(result) is D and result.tzinfo is utc


@pytest.mark.parametrize("value", [
    D(1677, 9, 21, 0, 12, 43, 145224),
    D(1677, 9, 21),
    D(2262, 4, 11, 23, 47, 16, 854776),
    D(2262, 4, 12),
    D(1, 1, 1),
    D(9999, 12, 31, 23, 59, 59, 999999),
], ids=str)
def test_truncate_to_day_outside_nanosecond_range(value):
    raises_exactly(RuntimeError, "timestamp exceeds num_nanoseconds limit", moxen.truncate_to_day,
                   value.replace(tzinfo=utc))


def test_truncate_to_day_takes_zero_offset_zone_not_others():
    zero = datetime.timezone(datetime.timedelta(0))
    assert moxen.truncate_to_day(D(2024, 1, 2, 1, tzinfo=zero)) == D(2024, 1, 2, tzinfo=utc)
    raises_exactly(ValueError, "expected datetime.timezone.utc", moxen.truncate_to_day, D(2024, 1, 2, 1, tzinfo=PLUS8))
    raises_exactly(TypeError, "argument 'date': expected a datetime with non-None tzinfo",
                   moxen.truncate_to_day, D(2024, 1, 2, 1))
