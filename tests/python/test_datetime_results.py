"""Every datetime moxen returns is the very object the datetime constructor
would make: moxen fills the interpreter's datetime in place on the versions
whose layout it was checked against, so each result is compared with the
constructor's, field by field and by its bytes, over many random instants."""
import ctypes
import datetime
import pickle

from hypothesis import given, settings
from hypothesis import strategies as st

import moxen
import moxen_testing

UTC = datetime.timezone.utc
EPOCH = datetime.datetime(1970, 1, 1, tzinfo=UTC)
FIRST_MS, LAST_MS = -62_135_596_800_000, 253_402_300_799_999
# A datetime's bytes after the object header (reference count and type):
# the hash slot, hastzinfo, the ten data bytes and fold, then the tzinfo
# pointer; the padding between fold and tzinfo is whatever the memory held.
HEAD, SIZE, POINTER = object.__basicsize__, datetime.datetime.__basicsize__, ctypes.sizeof(ctypes.c_void_p)


def body(d):
    data = ctypes.string_at(id(d) + HEAD, SIZE - HEAD)
    return data[:POINTER + 1 + 10 + 1], data[-POINTER:]  # Py_hash_t is pointer-sized


def assert_same_as_constructed(result):
    made = datetime.datetime(result.year, result.month, result.day, result.hour, result.minute, result.second,
                             result.microsecond, tzinfo=UTC)
    assert type(result) is datetime.datetime
    assert body(result) == body(made)  # before either hash is cached in it
    assert result.tzinfo is UTC and result.fold == 0
    assert hash(result) == hash(made)  # a hash of its own, not a stale one
    assert result == made and repr(result) == repr(made)
    assert result.utcoffset() == datetime.timedelta(0)
    assert pickle.loads(pickle.dumps(result)) == made
    assert result.replace(fold=1).fold == 1 and result.timestamp() == made.timestamp()
    assert result.isoformat() == made.isoformat()
    return made


@settings(max_examples=3000, deadline=None)
@given(ms=st.integers(FIRST_MS, LAST_MS))
def test_ms_to_date_results(ms):
    made = assert_same_as_constructed(moxen.ms_to_date(ms))
    assert made == EPOCH + datetime.timedelta(milliseconds=ms)


@settings(max_examples=2000, deadline=None)
@given(when=st.datetimes(min_value=datetime.datetime(1, 1, 2), max_value=datetime.datetime(9999, 12, 30),
                         timezones=st.just(UTC)))
def test_text_and_day_results(when):
    assert assert_same_as_constructed(moxen.str_to_date(moxen.date_to_str(when))) == when
    if datetime.datetime(1677, 9, 22, tzinfo=UTC) < when < datetime.datetime(2262, 4, 11, tzinfo=UTC):
        assert assert_same_as_constructed(moxen.truncate_to_day(when)) == when.replace(hour=0, minute=0, second=0,
                                                                                        microsecond=0)


def test_edges_of_the_years_python_holds():
    for ms in (FIRST_MS, LAST_MS, 0, -1, 951_782_400_000):  # 2000-02-29
        assert_same_as_constructed(moxen.ms_to_date(ms))
    assert_same_as_constructed(moxen.now_date())


# A record's date-times are filled in place from what the record stores,
# days 1 to 28 by one route and the month's last days and leap seconds by
# another; its datetime arguments are read from their data bytes.
@settings(max_examples=3000, deadline=None)
@given(when=st.datetimes(min_value=datetime.datetime(1, 1, 1), max_value=datetime.datetime(9999, 12, 31, 23, 59, 59, 999999),
                         timezones=st.just(UTC)),
       nanos=st.integers(0, 999))
def test_record_date_time_results(when, nanos):
    text = when.replace(tzinfo=None).isoformat(timespec="microseconds") + f"{nanos:03d}Z"
    candle = moxen_testing.make_candle(0, "BTCUSDT", 0, text, when, 1.0, 2.0, 0.5, 1.5, 3.0, 4.5, 7)
    for _ in range(2):
        assert assert_same_as_constructed(candle.open_time) == when
        assert assert_same_as_constructed(candle.close_time) == when
