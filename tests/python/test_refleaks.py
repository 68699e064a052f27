"""Every entry into moxen, on its success paths and on each of its error
paths, gives back all it takes: calling it thousands of times leaves the
number of live interpreter objects, the native heap, the resident memory of
the process and the reference counts of moxen's classes where they were.

Each case is one call (a function, a field read, a slot, a constructor) that
either returns or raises one expected exception. The helper runs the case
for a warm-up round, takes a snapshot, runs several more rounds and takes a
second snapshot; a reference or allocation lost on the path shows up as
growth proportional to the number of calls, far above the tolerances.

Under the sanitizer run (MOXEN_SANITIZED=1, PYTHONMALLOC=malloc) the
interpreter has no object allocator of its own and the memory figures mean
nothing: there the cases are only run, a few times each, for the sanitizers
to watch.
"""
import contextlib
import ctypes
import ctypes.util
import datetime as dt
import gc
import math
import operator
import os
import sys
import warnings

import pytest

import moxen
import moxen_testing
from error_calls import ERROR_CALLS
from support import ENUM_CLASSES, FIELDS, RECORD_CLASSES, SANITIZED, FloatLike, FloatSub, Index, IntSub
from support import LONG_TEXT as LONG
from support import WIDE_TEXT as WIDE
from support import Boom, DateTimeSub, Raising, StrSub, Zone, aware, new_candle, year_out_of_range
from test_date_text import PARSE_ERRORS

# Counts live objects, heap and references: tests/run runs it alone, never beside other tests.
pytestmark = pytest.mark.serial

UTC = dt.timezone.utc

CALLS = 20 if SANITIZED else 800   # calls per round
WARM_UP = 2                         # rounds before the first snapshot
ROUNDS = 4                          # measured rounds
WINDOWS = 2                         # measures of ROUNDS rounds, the least kept
# Live objects (pymalloc blocks): a path that leaks keeps one on every call,
# ROUNDS * CALLS in a window; what the interpreter's own caches and free
# lists hold at a snapshot wanders by a few dozen (up to 82 seen on 3.14
# with the machine under load), and never by one in ten calls.
BLOCK_TOLERANCE = ROUNDS * CALLS // 10
HEAP_TOLERANCE = 64 * 1024          # bytes of malloc'd memory in use
RSS_TOLERANCE = 512 * 1024          # bytes of resident memory


# ---------------------------------------------------------------- measuring

def rss():
    """The process's resident anonymous memory, in bytes: what a leak grows.
    File-backed pages (the libraries' code and unwind tables, which a
    backtrace reads) are left out, since the kernel may drop them under
    another process's load and fault them in again during a round."""
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("RssAnon:"):
                return int(line.split()[1]) * 1024
    raise AssertionError("no RssAnon in /proc/self/status")


class _MallInfo2(ctypes.Structure):
    _fields_ = [(name, ctypes.c_size_t) for name in (
        "arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks",
        "fsmblks", "uordblks", "fordblks", "keepcost")]


def _heap_probe():
    """Bytes that the C library's malloc has handed out and not got back
    (glibc's mallinfo2), or None where that is not available. Records keep
    their texts there, so a record whose text is never freed shows up here
    even when the interpreter's own counts stay flat."""
    try:
        libc = ctypes.CDLL(ctypes.util.find_library("c") or "libc.so.6")
        mallinfo2 = libc.mallinfo2
    except (OSError, AttributeError):
        return None
    mallinfo2.restype = _MallInfo2
    mallinfo2.argtypes = []

    def heap():
        info = mallinfo2()
        return info.uordblks + info.hblkhd
    return heap


heap_in_use = _heap_probe()


CLASSES = ENUM_CLASSES + RECORD_CLASSES


def snapshot():
    for _ in range(3):
        if gc.collect() == 0:
            break
    return {
        "blocks": sys.getallocatedblocks(),
        "heap": heap_in_use() if heap_in_use else 0,
        "rss": rss(),
        # every instance holds a reference to its class and gives it back
        "class refs": sum(sys.getrefcount(cls) for cls in CLASSES),
    }


@pytest.fixture(scope="module", autouse=True)
def frozen_heap():
    """Moves every object that exists before these tests out of the
    collector's reach, so that the many full collections below only walk
    what the cases themselves make."""
    gc.collect()
    gc.freeze()
    yield
    gc.unfreeze()


# ---------------------------------------------------------------- contexts

@contextlib.contextmanager
def quiet_unraisable():
    """Exceptions that moxen reports as unraisable are expected here."""
    old = sys.unraisablehook
    sys.unraisablehook = lambda unraisable: None
    try:
        yield
    finally:
        sys.unraisablehook = old


@contextlib.contextmanager
def leap_warnings_shown():
    """Every leap-second warning is issued and shown (to nowhere)."""
    with warnings.catch_warnings():
        warnings.simplefilter("always")
        warnings.showwarning = lambda *args, **kwargs: None
        yield


@contextlib.contextmanager
def leap_warnings_raise():
    """Warnings are errors: moxen reports them as unraisable and still returns."""
    with warnings.catch_warnings(), quiet_unraisable():
        warnings.simplefilter("error")
        yield


@contextlib.contextmanager
def backtraces_on():
    old = os.environ.get("MOXEN_BACKTRACE")
    os.environ["MOXEN_BACKTRACE"] = "1"
    try:
        yield
    finally:
        if old is None:
            del os.environ["MOXEN_BACKTRACE"]
        else:
            os.environ["MOXEN_BACKTRACE"] = old


# ------------------------------------------------------------------- cases

class Case:
    """One call that returns, or raises exactly `raises` with exactly
    `message` (or with a text that `match` finds), run in `context`."""

    def __init__(self, name, call, raises=None, match=None, context=None, message=None):
        self.name = name
        self.call = call
        self.raises = raises
        self.match = match
        self.message = message
        self.context = context or contextlib.nullcontext


CASES = []


def ok(name, call, context=None):
    CASES.append(Case(name, call, context=context))


def err(name, call, raises, match=None, context=None, message=None):
    CASES.append(Case(name, call, raises, match, context, message))


m = moxen
T = moxen_testing
kw = lambda **kwargs: kwargs  # noqa: E731


def new_pair():
    return T.make_pair(m.TradeKind.Future, LONG, WIDE, LONG + "q", 0.001, 0.01, 5.0)


def new_order(create_time=aware(UTC)):
    return T.make_order(WIDE, 1, m.TradeType.Market, 1, LONG, m.OrderStatus.PartialFilled,
                        1.0, 2.0, 0.5, 2.0, 0.01, create_time)


def new_position():
    return T.make_position(1, WIDE, m.TradeSide.Short, 3.0, 4.0, -(2**31))


PAIR, CANDLE, ORDER, POSITION = new_pair(), new_candle(), new_order(), new_position()
LEAP_CANDLE = new_candle("2016-12-31T23:59:60.5Z", "2016-12-31T23:59:60Z")
YEAR0_CANDLE = new_candle("0000-06-01T00:00:00Z", "2024-01-01T00:00:00Z")
YEAR10000_ORDER = new_order("9999-12-31T23:00:00-01:00")

read_pair = operator.attrgetter(*FIELDS[m.Pair])
read_candle = operator.attrgetter(*FIELDS[m.Candle])
read_order = operator.attrgetter(*FIELDS[m.Order])
read_position = operator.attrgetter(*FIELDS[m.Position])

# Records: reading every field, and making, reading and dropping records.
ok("read Pair fields", lambda: read_pair(PAIR))
ok("read Candle fields", lambda: read_candle(CANDLE))
ok("read Order fields", lambda: read_order(ORDER))
ok("read Position fields", lambda: read_position(POSITION))
ok("make, read and drop Pair", lambda: read_pair(new_pair()))
ok("make, read and drop Candle", lambda: read_candle(new_candle()))
ok("make, read and drop Order", lambda: read_order(new_order()))
ok("make, read and drop Position", lambda: read_position(new_position()))
ok("make and drop Order from datetime", lambda: new_order(aware(UTC)))
# Texts just past what a string keeps inline, so each is a small allocation.
ok("make and drop Pair of short texts", lambda: T.make_pair(m.TradeKind.Future, "BTC-USDT-SWAP-PERPETUAL-2024",
                                                            "BITCOIN-WRAPPED-BRIDGED-TOKEN",
                                                            "TETHER-USD-STABLECOIN-ERC20-TRC20", 0.001, 0.1, 5.0))
ok("read leap-second fields, warning shown", lambda: (LEAP_CANDLE.open_time, LEAP_CANDLE.close_time),
   leap_warnings_shown)
ok("read leap-second field, warning raises", lambda: LEAP_CANDLE.open_time, leap_warnings_raise)
err("read year-0 field", lambda: YEAR0_CANDLE.open_time, ValueError, message=year_out_of_range(0))
err("read year-10000 field", lambda: YEAR10000_ORDER.create_time, ValueError, message=year_out_of_range(10000))
err("assign a field", lambda: setattr(ORDER, "price", 1.0), AttributeError)
err("delete a field", lambda: delattr(ORDER, "price"), AttributeError)
err("assign a new attribute", lambda: setattr(PAIR, "note", 1), AttributeError)


def derive_from_order():
    class Derived(m.Order):
        pass


err("derive from a record class", derive_from_order, TypeError)

# Refusing constructors.
for cls in ENUM_CLASSES + RECORD_CLASSES:
    message = f"No constructor defined for {cls.__name__}"
    err(f"{cls.__name__}()", cls, TypeError, message)
    err(f"{cls.__name__}(1, x=2)", lambda cls=cls: cls(1, "a", x=2), TypeError, message)

# Enumerations: representation, integer conversion, comparisons with odd objects.
FILLED = m.OrderStatus.Filled
ok("repr, str and int of members", lambda: (repr(FILLED), str(FILLED), int(FILLED), f"{FILLED}"))
ok("repr of a member read from a record", lambda: repr(ORDER.status))
ok("compare members", lambda: (FILLED == m.OrderStatus.Filled, FILLED != m.OrderStatus.Created,
                               ORDER.status == m.OrderStatus.PartialFilled))
ok("compare with ints", lambda: (FILLED == 3, 3 == FILLED, FILLED != 4, FILLED == True,  # noqa: E712
                                 FILLED == IntSub(3), FILLED == 2**70, FILLED == -(2**70)))
ok("compare with __index__", lambda: (FILLED == Index(3), FILLED != Index(2**80)))
ok("compare with a raising __index__", lambda: (FILLED == Raising(TypeError), FILLED == Raising(Boom),
                                                FILLED != Raising(ValueError)))
ok("compare with non-integers", lambda: (FILLED == 3.0, FILLED == "3", FILLED == None,  # noqa: E711
                                         FILLED == b"", FILLED == m.TradeKind.Spot, FILLED == PAIR))
ok("comparison slot called directly", lambda: (FILLED.__lt__(1), FILLED.__eq__(3), FILLED.__ne__(None)))
err("order members", lambda: FILLED < m.OrderStatus.Canceled, TypeError)
err("order member and int", lambda: 1 >= FILLED, TypeError)
err("hash a member", lambda: hash(FILLED), TypeError)
err("format a member with a width", lambda: format(FILLED, "20"), TypeError)
err("index with a member", lambda: [0][m.RunMode.Backtest], TypeError)

# safe_float: success paths.
ok("safe_float(float, int)", lambda: m.safe_float(1.23456, 2))
ok("safe_float(-1, 0)", lambda: m.safe_float(-1, 0))
ok("safe_float of odd numbers", lambda: (m.safe_float(True, 4294967295), m.safe_float(FloatSub(2.5), Index(3)),
                                         m.safe_float(FloatLike(-1.0), IntSub(1)), m.safe_float(10**300, 2)))
ok("safe_float of nan, inf and -0.0", lambda: (m.safe_float(math.nan, 2), m.safe_float(-math.inf, 2),
                                               m.safe_float(-0.0, 0)))
ok("safe_float by keyword", lambda: (m.safe_float(value=1.5, decimals=1), m.safe_float(decimals=1, value=1.5),
                                     m.safe_float(1.5, decimals=1)))

# date-time functions: success paths.
ok("str_to_date of ASCII texts", lambda: (m.str_to_date("2024-01-02T03:04:05Z"),
                                          m.str_to_date("2024-01-02 03:04:05.123456789+08:00"),
                                          m.str_to_date(s="1970-01-01t00:00:00z")))
# A new non-ASCII string per call: its UTF-8 form is made and dropped each time.
ok("str_to_date of new non-ASCII texts", lambda: m.str_to_date(("2024-01-02T03:04:05\u221201:00" + " ")[:-1]))
ok("str_to_date of a str subclass", lambda: m.str_to_date(StrSub("2024-01-02T03:04:05+05:30")))
ok("date_to_str", lambda: (m.date_to_str(aware(UTC)), m.date_to_str(d=aware(UTC, 5, 1, 1)),
                           m.date_to_str(aware(UTC, 2024, 1, 1, 0, 0, 0, 120000))))
ok("truncate_to_day", lambda: (m.truncate_to_day(aware(UTC)), m.truncate_to_day(date=aware(UTC, 1969, 12, 31))))
ok("datetime arguments that equal UTC", lambda: (m.date_to_str(aware(dt.timezone(dt.timedelta(0)))),
                                                 m.date_to_str(DateTimeSub(2024, 1, 1, tzinfo=UTC)),
                                                 m.date_to_str(aware(Zone(lambda other: True)))))
ok("ms_to_date", lambda: (m.ms_to_date(0), m.ms_to_date(-1), m.ms_to_date(ts=253402300799999),
                          m.ms_to_date(-62135596800000), m.ms_to_date(True), m.ms_to_date(Index(5)),
                          m.ms_to_date(IntSub(7))))
ok("now_date and now_ms", lambda: (m.now_date(), m.now_ms()))
ok("leap second, warning shown", lambda: m.str_to_date("2016-12-31T23:59:60Z"), leap_warnings_shown)
ok("leap second, warning raises", lambda: m.str_to_date("2016-12-31T23:59:60.999999999+01:00"),
   leap_warnings_raise)

# Every binding and conversion error of error_calls.py's table and every parse
# error of str_to_date's, each with its exact message.
for row in ERROR_CALLS:
    err(row.name, row.call, row.exc, message=row.message, context=quiet_unraisable if row.unraisable else None)
for text, message in PARSE_ERRORS:
    err(f"str_to_date({text!r})", lambda text=text: m.str_to_date(text), RuntimeError, message=message)

# Native errors with the native stack appended.
err("str_to_date: with a backtrace", lambda: m.str_to_date(""), RuntimeError,
    match="^premature end of input\n\nStack backtrace:\n", context=backtraces_on)
err("ms_to_date: with a backtrace", lambda: m.ms_to_date(-(2**63)), RuntimeError,
    match="^时间戳转换失败\n\nStack backtrace:\n", context=backtraces_on)


# ------------------------------------------------------------------ the test

def run(case, calls):
    call, raises = case.call, case.raises
    if raises is None:
        for _ in range(calls):
            call()
    else:
        for _ in range(calls):
            try:
                call()
            except raises:
                pass
            else:
                raise AssertionError(f"{case.name}: no {raises.__name__}")


def check_outcome(case):
    """The case takes the path it is named after."""
    if case.raises is None:
        case.call()
        return
    with pytest.raises(BaseException) as info:
        case.call()
    assert type(info.value) is case.raises, repr(info.value)
    if case.message is not None:
        assert str(info.value) == case.message
    if case.match is not None:
        info.match(case.match)


def growth(case):
    """What the live objects, the heap and the resident memory gained over
    ROUNDS rounds of the case, after WARM_UP rounds that fill the caches,
    free lists and warning registries a path uses once: the least of WINDOWS
    such measures one after another, each figure on its own. A leak grows in
    every window; what another thread of the process happens to hold at one
    snapshot does not."""
    least = None
    with case.context():
        check_outcome(case)
        for _ in range(WARM_UP):
            run(case, CALLS)
        before = snapshot()
        for _ in range(WINDOWS):
            for _ in range(ROUNDS):
                run(case, CALLS)
            after = snapshot()
            grown = {key: after[key] - before[key] for key in before}
            least = grown if least is None else {key: min(least[key], grown[key]) for key in grown}
            before = after
    return least


def assert_flat(grown):
    calls = ROUNDS * CALLS
    assert grown["blocks"] <= BLOCK_TOLERANCE, f"{grown['blocks']} more live objects after {calls} calls"
    if heap_in_use is not None:
        assert grown["heap"] <= HEAP_TOLERANCE, f"{grown['heap']} more bytes on the heap after {calls} calls"
    assert grown["rss"] <= RSS_TOLERANCE, f"resident memory grew by {grown['rss']} bytes after {calls} calls"
    assert grown["class refs"] == 0, f"the classes gained {grown['class refs']} references after {calls} calls"


@pytest.mark.parametrize("case", CASES, ids=[c.name for c in CASES])
def test_no_growth(case):
    grown = growth(case)
    if not SANITIZED:  # no object allocator to count, and the sanitizers' own memory
        assert_flat(grown)


@pytest.mark.skipif(SANITIZED, reason="nothing is measured under the sanitizers")
def test_a_leak_is_seen():
    """The measurement itself: one object, or 256 bytes of native heap, kept
    per call is far beyond the tolerances."""
    kept = []
    grown = growth(Case("keeps its results", lambda: kept.append(m.ms_to_date(0))))
    assert grown["blocks"] >= ROUNDS * CALLS
    with pytest.raises(AssertionError, match="more live objects"):
        assert_flat(grown)
    records = []
    grown = growth(Case("keeps its records", lambda: records.append(new_position())))
    assert grown["class refs"] == ROUNDS * CALLS
    if heap_in_use is not None:
        libc = ctypes.CDLL(ctypes.util.find_library("c") or "libc.so.6")
        libc.malloc.restype = ctypes.c_void_p
        libc.malloc.argtypes = [ctypes.c_size_t]
        blocks = []
        grown = growth(Case("never frees", lambda: blocks.append(libc.malloc(256))))
        libc.free.argtypes = [ctypes.c_void_p]
        for block in blocks:
            libc.free(block)
        assert grown["heap"] > 10 * HEAP_TOLERANCE
