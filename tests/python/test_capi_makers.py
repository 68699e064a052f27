"""Making records and date-times through moxen's C interface
(include/moxen.h), called from outside exactly as a native producer calls
it: every field kind, the ends of the range, every refusal (with nothing
kept), and the enumeration members both ways."""
import ctypes
import datetime
import random
import tracemalloc

import pytest

import moxen
import moxen_testing
from capi_table import API, CLASS_IDS, STRUCTS, DateTime, make, make_from, record_for, struct_of
from support import ENUM_MEMBERS, MAX_SECONDS, MIN_SECONDS, RECORD_CLASSES, at, raises_exactly, year_out_of_range


# ---------------------------------------------------------------- records

@pytest.mark.parametrize("cls", RECORD_CLASSES, ids=lambda c: c.__name__)
def test_records_made_through_the_table_read_back(cls):
    original = record_for(cls)
    made = make(cls)
    assert type(made) is cls
    assert moxen_testing.fields(made) == moxen_testing.fields(original)


def test_every_field_kind_round_trips():
    long_code = "长" * 40 + "\x00end"
    made = make(moxen.Candle, code=long_code, trades=-2**63, high=float("inf"),
                open_time=DateTime(MIN_SECONDS, 0), close_time=DateTime(-1, 999_999_999), interval=4)
    assert made.code == long_code
    assert made.trades == -2**63 and made.high == float("inf")
    assert made.interval == moxen.CandleInterval.Day1
    assert made.close_time == at(1969, 12, 31, 23, 59, 59, 999999)
    raises_exactly(ValueError, year_out_of_range(-262143), getattr, made, "open_time")
    position = make(moxen.Position, leverage=-2**31)
    assert position.leverage == -2**31


def test_leap_second_and_range_edges_are_accepted():
    leap = DateTime(1483228799, 1_500_000_000)  # 2016-12-31T23:59:60.5Z
    with pytest.warns(UserWarning):
        assert make(moxen.Order, create_time=leap).create_time == at(2016, 12, 31, 23, 59, 59, 500000)
    last = make(moxen.Order, create_time=DateTime(MAX_SECONDS, 1_999_999_999))
    raises_exactly(ValueError, year_out_of_range(262142), getattr, last, "create_time")


# A candle's close usually falls on its open's day, and is then stored with
# the open's date, and most often in its open's hour, whose date, hour and
# kept hours it then copies: the pairs either side of a day's and an hour's
# ends, before and after the epoch, in the epoch's first hour (whose hours
# are not kept) and the first and last kept ones, and the same instant twice.
KEPT_HOURS_START = -(2 ** 23) * 3600  # the first second of the first kept hour


@pytest.mark.parametrize("open_seconds, close_seconds", [
    (1704153600, 1704239999),   # 2024-01-02 00:00:00 and 23:59:59
    (1704153600, 1704240000),   # ... and the next midnight
    (1704239999, 1704240000),   # 23:59:59 and the next second
    (1704240000, 1704239999),   # the close a second before the open, the day before
    (1704200000, 1704200000),
    (1704164640, 1704164700),   # 03:04:00 and 03:05:00, a one-minute candle
    (1704164400, 1704167999),   # 03:00:00 and 03:59:59
    (1704167999, 1704168000),   # 03:59:59 and the next hour
    (1704168000, 1704167999),   # the close a second before the open, the hour before
    (-86400, -1),               # 1969-12-31, its first and last second
    (-3600, -1),                # its last hour
    (-1, 0),
    (0, 3599),                  # the epoch's first hour
    (3599, 3600),               # ... and the next, which is kept
    (KEPT_HOURS_START - 1, KEPT_HOURS_START),
    (KEPT_HOURS_START, KEPT_HOURS_START + 3599),
    (-KEPT_HOURS_START - 3600, -KEPT_HOURS_START - 1),  # the last kept hour
    (-KEPT_HOURS_START - 1, -KEPT_HOURS_START),
    (0, 86399 + 86400 * 365),   # a year apart, the same second of the day
    (MIN_SECONDS + 86400, MAX_SECONDS),
    (MAX_SECONDS - 3599, MAX_SECONDS),
])
def test_open_and_close_read_back_on_either_side_of_a_day(open_seconds, close_seconds):
    assert_open_and_close_read_back(open_seconds, close_seconds)


# The same against the datetime type's own conversion, for pairs at random
# distances: within an hour either way, within a day, anywhere in its years.
@pytest.mark.parametrize("distance", [3600, 86400, None])
def test_open_and_close_read_back_at_random_distances(distance):
    rng = random.Random(distance)
    low, high = -62135596800, 253402300800  # the years 1 to 9999
    for _ in range(2000):
        if distance is None:
            open_seconds, close_seconds = rng.randrange(low, high), rng.randrange(low, high)
        else:
            open_seconds = rng.randrange(low + distance, high - distance)
            close_seconds = open_seconds + rng.randrange(-distance, distance)
        assert_open_and_close_read_back(open_seconds, close_seconds)


def assert_open_and_close_read_back(open_seconds, close_seconds):
    made = make(moxen.Candle, open_time=DateTime(open_seconds, 7), close_time=DateTime(close_seconds, 999_999_999))
    utc = datetime.timezone.utc
    for name, seconds, micros in [("open_time", open_seconds, 0), ("close_time", close_seconds, 999999)]:
        if -62135596800 <= seconds < 253402300800:  # years 1 to 9999, what the datetime type holds
            assert getattr(made, name) == datetime.datetime.fromtimestamp(seconds, utc).replace(microsecond=micros)
    out = STRUCTS["Candle"]()
    assert API.read_candle(made, ctypes.addressof(out)) == 0
    assert (out.open_time.seconds, out.open_time.nanos) == (open_seconds, 7)
    assert (out.close_time.seconds, out.close_time.nanos) == (close_seconds, 999_999_999)


def test_unix_time_helpers_of_the_header_floor():
    # The header's inline helpers, as a C compiler sees them, are checked by
    # test_header_compiles_and_its_helpers_floor; here the same values
    # through the table's text reader.
    out = DateTime()
    for text, expected in [("1969-12-31T23:59:59.999999999Z", (-1, 999_999_999)),
                           ("1970-01-01T00:00:00Z", (0, 0)),
                           ("2016-12-31T23:59:60.25Z", (1483228799, 1_250_000_000)),
                           ("0000-01-01T00:00:00+01:00", (-62167222800, 0))]:
        data = text.encode()
        assert API.datetime_from_text(data, len(data), ctypes.addressof(out)) == 0
        assert (out.seconds, out.nanos) == expected
    for text, message in [("2024-01-02", "premature end of input"), ("2024-13-01T00:00:00Z", "input is out of range")]:
        raises_exactly(ValueError, message, API.datetime_from_text, text.encode(), len(text), ctypes.addressof(out))
    raises_exactly(ValueError, "text pointer is NULL but its size is 3", API.datetime_from_text, None, 3,
                   ctypes.addressof(out))
    assert API.datetime_from_python(at(1969, 12, 31, 23, 59, 59, 1), ctypes.addressof(out)) == 0
    assert (out.seconds, out.nanos) == (-1, 1000)
    raises_exactly(ValueError, "expected datetime.timezone.utc", API.datetime_from_python,
                   datetime.datetime(2024, 1, 1, tzinfo=datetime.timezone(datetime.timedelta(hours=1))),
                   ctypes.addressof(out))


# ---------------------------------------------------------- refusals

ROUNDS = 2000  # calls per measurement of memory growth


def least_growth(call):
    """The least growth of traced memory over three rounds of ROUNDS calls:
    caches warmed by the first calls grow once, a leak grows every round."""
    tracemalloc.start()
    try:
        growth = []
        for _ in range(3):
            before = tracemalloc.get_traced_memory()[0]
            for _ in range(ROUNDS):
                call()
            growth.append(tracemalloc.get_traced_memory()[0] - before)
    finally:
        tracemalloc.stop()
    return min(growth)

BAD_UTF8 = {
    "stray continuation": b"\x80", "overlong NUL": b"\xc0\x80", "overlong 3-byte": b"\xe0\x80\xaf",
    "surrogate": b"\xed\xa0\x80", "above U+10FFFF": b"\xf4\x90\x80\x80", "cut short": b"BTC\xe2\x88",
    "invalid lead": b"\xff", "long then bad": b"A" * 40 + b"\xfe",
}
REFUSALS = [
    *[(moxen.Pair, {"quote": bad}, "Pair.quote: text is not valid UTF-8") for bad in BAD_UTF8.values()],
    (moxen.Order, {"id": None, "id.size": 5}, "Order.id: text pointer is NULL but its size is 5"),
    (moxen.Pair, {"kind": 2}, "Pair.kind: 2 is not a value of TradeKind (0 to 1)"),
    (moxen.Order, {"status": 255}, "Order.status: 255 is not a value of OrderStatus (0 to 5)"),
    (moxen.Candle, {"interval": 5}, "Candle.interval: 5 is not a value of CandleInterval (0 to 4)"),
    (moxen.Position, {"side": 2}, "Position.side: 2 is not a value of TradeSide (0 to 1)"),
    *[(moxen.Candle, {"close_time": DateTime(s, n)},
       f"Candle.close_time: not a date-time moxen can hold (seconds {s}, nanoseconds {n})")
      for s, n in [(MIN_SECONDS - 1, 0), (MAX_SECONDS + 1, 0), (-2**63, 0), (0, 2_000_000_000),
                   (0, 1_000_000_000), (58, 1_000_000_000), (2**63 - 1, 0)]],
]


@pytest.mark.serial
@pytest.mark.parametrize("cls, changes, message", REFUSALS, ids=[m for _, _, m in REFUSALS])
def test_bad_fields_are_refused_and_nothing_is_kept(cls, changes, message):
    struct = struct_of(cls, **changes)
    raises_exactly(ValueError, message, make_from, cls, struct)
    def refuse():
        with pytest.raises(ValueError):
            make_from(cls, struct)
    grown = least_growth(refuse)
    assert grown < ROUNDS * 8, grown  # less than any one block kept per call


def test_first_bad_field_in_order_is_named():
    struct = struct_of(moxen.Order, id=b"\xff", kind=9, create_time=DateTime(0, 2_000_000_000))
    raises_exactly(ValueError, "Order.id: text is not valid UTF-8", make_from, moxen.Order, struct)


@pytest.mark.serial
def test_made_and_dropped_records_free_their_texts():
    struct = struct_of(moxen.Pair, code="C" * 100, base="B" * 17, quote="Q" * 16)
    make_from(moxen.Pair, struct)
    grown = least_growth(lambda: make_from(moxen.Pair, struct))
    assert grown < ROUNDS * 8, grown


# --------------------------------------------------------- enumerations

@pytest.mark.parametrize("cls", list(ENUM_MEMBERS), ids=lambda c: c.__name__)
def test_enum_values_both_ways(cls):
    class_id = CLASS_IDS[cls]
    for value, name in enumerate(ENUM_MEMBERS[cls]):
        made = API.make_enum(class_id, value)
        assert type(made) is cls and made == getattr(cls, name) and made is not getattr(cls, name)
        assert API.enum_value(class_id, getattr(cls, name)) == value
    n = len(ENUM_MEMBERS[cls])
    for bad in (-1, n, 256):
        raises_exactly(ValueError, f"{cls.__name__} has no member with value {bad}", API.make_enum, class_id, bad)
    for other in (0, True, moxen.Pair if class_id else moxen.TradeKind.Spot):
        raises_exactly(TypeError, f"expected a member of {cls.__name__}, got '{type(other).__name__}'"
                       if not isinstance(other, type) else
                       f"expected a member of {cls.__name__}, got 'type'", API.enum_value, class_id, other)


def test_enum_functions_refuse_record_class_ids():
    for class_id in (CLASS_IDS[moxen.Pair], -1, 99):
        raises_exactly(ValueError, f"{class_id} is not the id of a moxen enumeration", API.make_enum, class_id, 0)


