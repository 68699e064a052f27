"""Many threads calling moxen at once.

The module keeps no lock of its own: it relies on the interpreter lock, on
atomic borrow counters for record reads, and on a once-per-process fetch of
the datetime C API. Here eight threads start together and call every function
and read every field over and over, with the interpreter switching threads as
often as it can, some calls running Python code of their own in the middle of
a conversion (an __index__, a zone's equality that gives the lock away). Every
outcome must be the one the same call has on a single thread.

The first use of the datetime C API, and the first import of moxen_testing,
happen once per process, so those races are run in fresh interpreters.
"""
import datetime as dt
import json
import operator
import subprocess
import sys
import textwrap
import threading
import time
import warnings

import pytest

import moxen
import moxen_testing
from support import ENUM_CLASSES, FIELDS, SANITIZED, Index, Zone

# Races threads as often as the interpreter switches them: tests/run runs it alone.
pytestmark = pytest.mark.serial

UTC = dt.timezone.utc
THREADS = 8
ROUNDS = 60 if SANITIZED else 600   # passes over all the operations, per thread

T = moxen_testing


class BusyIndex(Index):
    """An integer that runs Python code, and so may switch threads, when asked."""

    def __index__(self):
        return sum([self.value, 0])


def yielding_utc_equality(other):
    """Equality with UTC that gives the interpreter lock away first."""
    time.sleep(0)
    return other is UTC


def plain(value):
    """A value reduced to plain data, comparable across threads."""
    if isinstance(value, tuple):
        return tuple(plain(v) for v in value)
    if isinstance(value, dt.datetime):
        assert value.tzinfo is UTC and type(value) is dt.datetime
        return ("datetime", repr(value))
    if isinstance(value, float):
        return ("float", repr(value))
    if isinstance(value, ENUM_CLASSES):
        return (type(value).__name__, repr(value), int(value))
    if type(value) in FIELDS:
        return plain(operator.attrgetter(*FIELDS[type(value)])(value))
    assert type(value) in (str, int, bool), repr(value)
    return (type(value).__name__, value)


def outcome(call):
    try:
        return ("returned", plain(call()))
    except Exception as err:
        return ("raised", type(err).__name__, str(err))


WIDE = "比特币/泰达币-永续合约"
PAIR = T.make_pair(1, "BTC/USDT-" + "x" * 40, "BTC", WIDE, 0.001, 0.01, 5.0)
CANDLE = T.make_candle(0, WIDE, 4, "2024-01-02T03:04:05.123456789Z", "2016-12-31T23:59:60Z",
                       1.0, 2.0, 0.5, 1.5, 10.0, 15.0, 2**40)
ORDER = T.make_order("o-1", 1, 1, 0, "ETH", 2, 1.0, 2.0, 0.5, 2.0, -0.0,
                     dt.datetime(2024, 2, 29, 12, tzinfo=UTC))
POSITION = T.make_position(0, "ETH", 1, 3.0, 4.0, -(2**31))
AWARE = dt.datetime(2024, 1, 2, 3, 4, 5, 678901, tzinfo=UTC)
YIELDING = dt.datetime(1969, 12, 31, 23, 59, 59, 999999, tzinfo=Zone(yielding_utc_equality))

# Calls whose outcome does not depend on when they run.
OPERATIONS = [
    lambda: moxen.safe_float(1.23456, 2),
    lambda: moxen.safe_float(value=BusyIndex(7), decimals=BusyIndex(1)),
    lambda: moxen.str_to_date("2024-01-02T03:04:05Z"),
    lambda: moxen.str_to_date("2024-01-02 03:04:05.123456789\u221205:30"),
    lambda: moxen.str_to_date(s="2016-12-31T23:59:60Z"),  # leap second, its warning ignored
    lambda: moxen.date_to_str(AWARE),
    lambda: moxen.date_to_str(d=YIELDING),
    lambda: moxen.truncate_to_day(AWARE),
    lambda: moxen.truncate_to_day(YIELDING),
    lambda: moxen.ms_to_date(1704067200123),
    lambda: moxen.ms_to_date(BusyIndex(-1)),
    lambda: operator.attrgetter(*FIELDS[moxen.Pair])(PAIR),
    lambda: operator.attrgetter(*FIELDS[moxen.Candle])(CANDLE),
    lambda: operator.attrgetter(*FIELDS[moxen.Order])(ORDER),
    lambda: operator.attrgetter(*FIELDS[moxen.Position])(POSITION),
    lambda: T.make_pair(0, "ETH/USDT", "ETH", WIDE, 0.01, 0.1, 10.0),
    lambda: T.make_candle(1, "ETH", moxen.CandleInterval.Hour1, "2024-01-01T00:00:00Z", AWARE,
                          1.0, 2.0, 0.5, 1.5, 10.0, 15.0, 3),
    lambda: T.make_order("o-2", 0, 0, 1, WIDE, moxen.OrderStatus.Filled, 1.0, 2.0, 1.0, 2.0, 0.01, YIELDING),
    lambda: T.make_position(1, "BTC", 0, 1.0, 2.0, BusyIndex(20)),
    lambda: (repr(moxen.OrderStatus.PartialFilled), int(moxen.EventType.OrderChange),
             moxen.OrderStatus.Filled == 3, moxen.OrderStatus.Filled == BusyIndex(3), ORDER.status == 2,
             moxen.TradeKind.Spot != moxen.TradeSide.Long, moxen.RunMode.Live == 2.0),
    # error paths: each thread has its own pending exception to get right
    lambda: moxen.str_to_date("2024-02-30T00:00:00Z"),
    lambda: moxen.str_to_date(5),
    lambda: moxen.ms_to_date(1.5),
    lambda: moxen.ms_to_date(8210266876800000),
    lambda: moxen.safe_float(1.0, -1),
    lambda: moxen.safe_float(1.0, 2, decimals=3),
    lambda: moxen.truncate_to_day(dt.datetime(2024, 1, 1)),
    lambda: moxen.truncate_to_day(dt.datetime(1, 1, 1, tzinfo=UTC)),
    lambda: moxen.date_to_str(dt.datetime(2024, 1, 1, tzinfo=dt.timezone(dt.timedelta(hours=8)))),
    lambda: moxen.ms_to_date(**{"t\ud800s": 0}),
    lambda: T.make_pair(9, "c", "b", "q", 1.0, 2.0, 3.0),
    lambda: moxen.Pair(),
]


def clock_readings():
    """The clock functions, checked for their kind of result only."""
    ms = moxen.now_ms()
    now = moxen.now_date()
    assert type(ms) is int and type(now) is dt.datetime and now.tzinfo is UTC
    return ms, now


@pytest.fixture
def fast_switching():
    old = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    try:
        yield
    finally:
        sys.setswitchinterval(old)


def test_threads_see_single_threaded_results(fast_switching):
    with warnings.catch_warnings():
        warnings.filterwarnings("ignore", message="ignored leap-second", category=UserWarning)
        expected = [outcome(call) for call in OPERATIONS]
        assert ("raised", "RuntimeError", "input is out of range") in expected  # the table is what it seems

        barrier = threading.Barrier(THREADS)
        failures = []

        def hammer(offset):
            try:
                barrier.wait()
                n = len(OPERATIONS)
                for round_ in range(ROUNDS):
                    for k in range(n):
                        i = (k + offset) % n  # the threads are at different calls at any moment
                        got = outcome(OPERATIONS[i])
                        if got != expected[i]:
                            failures.append((offset, round_, i, got, expected[i]))
                            return
                    clock_readings()
            except BaseException as err:  # noqa: BLE001 - reported by the main thread
                failures.append((offset, repr(err)))

        threads = [threading.Thread(target=hammer, args=(offset * 5,)) for offset in range(THREADS)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    assert failures == []


# The first datetime conversion and the first import of moxen_testing, raced
# by ten threads in a fresh interpreter. Each thread prints what it got;
# every thread of a kind must have got the same.
FIRST_USE = textwrap.dedent("""
    import json, sys, threading
    sys.setswitchinterval(1e-6)
    if WHAT == "datetime":
        import moxen  # its classes and functions, but no datetime C API yet
        preloaded = [m for m in ("datetime", "moxen_testing") if m in sys.modules]
    else:
        preloaded = [m for m in ("moxen", "moxen_testing") if m in sys.modules]
    barrier = threading.Barrier(10)
    got, errors = {}, []

    def first_use(i):
        try:
            barrier.wait()
            if WHAT == "datetime":
                import moxen
                kind = ("ms_to_date", "str_to_date", "now_date", "read_field", "date_to_str")[i % 5]
                if kind == "date_to_str":  # the first conversion is of an argument
                    import datetime
                    day = datetime.datetime(1970, 1, 2, tzinfo=datetime.timezone.utc)
                    value = moxen.str_to_date(moxen.date_to_str(day))
                elif kind == "ms_to_date":
                    value = moxen.ms_to_date(86400000)
                elif kind == "str_to_date":
                    value = moxen.str_to_date("1970-01-02T00:00:00Z")
                elif kind == "now_date":
                    value = moxen.now_date().replace(year=1970, month=1, day=2, hour=0, minute=0,
                                                     second=0, microsecond=0)
                else:
                    import moxen_testing
                    value = moxen_testing.make_order("o", 0, 0, 0, "c", 0, 1.0, 1.0, 1.0, 1.0, 0.0,
                                                     "1970-01-02T00:00:00Z").create_time
                import datetime
                assert value.tzinfo is datetime.timezone.utc
            else:
                if i % 2:
                    import moxen
                import moxen_testing
                kind = "make_pair"
                pair = moxen_testing.make_pair(1, "BTC", "B", "U", 1.0, 2.0, 3.0)
                assert type(pair) is sys.modules["moxen"].Pair
                value = (pair.kind, pair.code)
            got.setdefault(kind, set()).add(repr(value))
        except BaseException as err:
            errors.append(repr(err))

    threads = [threading.Thread(target=first_use, args=(i,)) for i in range(10)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    print(json.dumps({"preloaded": preloaded, "errors": errors,
                      "got": {k: sorted(v) for k, v in sorted(got.items())}}))
""")

FIRST_USE_EXPECTED = {
    "datetime": {kind: ["datetime.datetime(1970, 1, 2, 0, 0, tzinfo=datetime.timezone.utc)"]
                 for kind in ("date_to_str", "ms_to_date", "now_date", "read_field", "str_to_date")},
    "moxen_testing": {"make_pair": ["(TradeKind.Future, 'BTC')"]},
}


@pytest.mark.parametrize("what", ["datetime", "moxen_testing"])
@pytest.mark.parametrize("attempt", range(3))
def test_first_use_races(what, attempt):
    code = f"WHAT = {what!r}\n" + FIRST_USE
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    report = json.loads(done.stdout)
    assert report["preloaded"] == [], "the race would not be a first use"
    assert report["errors"] == []
    assert report["got"] == FIRST_USE_EXPECTED[what]
