"""moxen_replay, the example producer: columns in, moxen.Candle records out."""

import array
import json
import random
import subprocess
import sys
import textwrap
from datetime import datetime, timedelta, timezone

import moxen
import moxen_replay
import pytest

from strategy import daily_closes, signal

UTC = timezone.utc
EPOCH = datetime(1970, 1, 1, tzinfo=UTC)
MINUTE_MS = 60_000
DAY_MS = 86_400_000
FIELDS = ("kind", "code", "interval", "open_time", "close_time",
          "open", "high", "low", "close", "volume", "amount", "trades")
INT64 = ("open_time", "trades")
COLUMNS = ("open_time", "open", "high", "low", "close", "volume", "amount", "trades")
MAX_MS = 8_210_266_876_799 * 1000 + 999  # the last millisecond moxen can hold


def at_ms(ms):
    return EPOCH + timedelta(milliseconds=ms)


def replay(columns, code="BTCUSDT", kind=moxen.TradeKind.Spot,
           interval=moxen.CandleInterval.Min1, period_ms=MINUTE_MS):
    return moxen_replay.candles(code, kind, interval, period_ms, **columns)


def values(candle):
    return tuple(getattr(candle, name) for name in FIELDS)


def random_walk(n, seed):
    """Columns of n one-minute candles from 2024-01-01T00:00:00.123Z, as lists."""
    rng = random.Random(seed)
    start = 1_704_067_200_123
    cols = {name: [] for name in COLUMNS}
    price = 100.0
    for i in range(n):
        opened = price
        price = max(1.0, price + rng.uniform(-0.5, 0.5))
        cols["open_time"].append(start + i * MINUTE_MS)
        cols["open"].append(opened)
        cols["high"].append(max(opened, price) + 0.25)
        cols["low"].append(min(opened, price) - 0.25)
        cols["close"].append(price)
        cols["volume"].append(rng.random() * 10)
        cols["amount"].append(price * cols["volume"][-1])
        cols["trades"].append(rng.randrange(1 << 40))
    return cols


def as_arrays(cols):
    return {name: array.array("q" if name in INT64 else "d", col) for name, col in cols.items()}


# ------------------------------------------------------------ a million candles

MILLION = 1_000_000


@pytest.fixture(scope="module")
def million():
    cols = as_arrays(random_walk(MILLION, seed=11))
    return cols, replay(cols)


def test_a_strategy_runs_over_a_million_replayed_candles(million):
    cols, candles = million
    assert len(candles) == MILLION
    assert all(type(c) is moxen.Candle for c in candles[:: MILLION // 1000])

    # The last close of each UTC day, from the columns alone.
    expected = {}
    for opened, close in zip(cols["open_time"], cols["close"]):
        expected[opened - opened % DAY_MS] = close
    got = daily_closes(candles)
    assert {int((day - EPOCH) / timedelta(milliseconds=1)): close for day, close in got.items()} == expected
    closes = list(expected.values())
    assert signal(candles) is (closes[-1] > sum(closes[-4:-1]) / 3)


@pytest.mark.parametrize("i", [0, 1, 59, 1439, 1440, MILLION // 2, MILLION - 1])
def test_fields_hold_the_columns_values(million, i):
    cols, candles = million
    assert values(candles[i]) == (
        moxen.TradeKind.Spot, "BTCUSDT", moxen.CandleInterval.Min1,
        at_ms(cols["open_time"][i]), at_ms(cols["open_time"][i] + MINUTE_MS),
        cols["open"][i], cols["high"][i], cols["low"][i], cols["close"][i],
        cols["volume"][i], cols["amount"][i], cols["trades"][i])


# ------------------------------------------------------------- buffer kinds

# Five rows around the epoch (floor division of negative milliseconds) with
# prices that are not round in binary.
SMALL = {
    "open_time": [-1_500, -1, 0, 999, 1_704_067_200_123],
    "open": [0.1, -2.5, 1e300, 5e-324, 3.0],
    "high": [0.2, -1.5, 1e301, 1e-300, 4.0],
    "low": [0.05, -3.5, 1e299, 0.0, 2.0],
    "close": [0.15, -2.0, 1e300, 1e-310, 3.5],
    "volume": [1.0, 2.0, 3.0, 4.0, 5.0],
    "amount": [0.15, -4.0, 3e300, 4e-310, 17.5],
    "trades": [0, -1, 2**63 - 1, -(2**63), 7],
}


def expected_small():
    return [
        (moxen.TradeKind.Future, "ETH-PERP", moxen.CandleInterval.Hour1,
         at_ms(t), at_ms(t + 3_600_000), *(SMALL[n][i] for n in COLUMNS[1:]))
        for i, t in enumerate(SMALL["open_time"])]


def small(make):
    return {name: make(name, col) for name, col in SMALL.items()}


def typecode(name):
    return "q" if name in INT64 else "d"


def misaligned(data):
    # One byte in: 8-byte values that are not 8-byte aligned.
    return memoryview(bytearray(b"\0" + data))[1:]


def numpy_column(name, col):
    np = pytest.importorskip("numpy")
    return np.array(col, dtype=np.int64 if name in INT64 else np.float64)


def numpy_strided(name, col):
    # One column of a 2-D array: a view whose stride is not its item size.
    np = pytest.importorskip("numpy")
    table = np.zeros((len(col), 3), dtype=np.int64 if name in INT64 else np.float64)
    table[:, 1] = col
    return table[:, 1]


BUFFERS = {
    "array": lambda n, c: array.array(typecode(n), c),
    "array of C long": lambda n, c: array.array("l" if n in INT64 else "d", c),
    "bytes": lambda n, c: array.array(typecode(n), c).tobytes(),
    "misaligned memoryview": lambda n, c: misaligned(array.array(typecode(n), c).tobytes()),
    "cast memoryview": lambda n, c: memoryview(array.array(typecode(n), c).tobytes()).cast(typecode(n)),
    "numpy": numpy_column,
    "numpy strided column": numpy_strided,
}


@pytest.mark.parametrize("make", BUFFERS.values(), ids=BUFFERS.keys())
def test_every_buffer_kind_gives_the_same_candles(make):
    candles = replay(small(make), code="ETH-PERP", kind=moxen.TradeKind.Future,
                     interval=moxen.CandleInterval.Hour1, period_ms=3_600_000)
    assert [values(c) for c in candles] == expected_small()


def test_amount_and_trades_are_optional():
    cols = small(BUFFERS["array"])
    del cols["amount"]
    cols["trades"] = None
    candle = replay(cols)[0]
    assert (candle.amount, candle.trades) == (0.0, 0)


def test_no_rows_no_candles():
    assert replay({name: array.array(typecode(name)) for name in COLUMNS}) == []


# ------------------------------------------------------------------ refusals

def with_column(name, value):
    return lambda cols: cols.update({name: value})


REFUSALS = [
    # (id, change to the valid columns, keyword overrides, exception, message)
    ("float32 prices", with_column("open", array.array("f", SMALL["open"])), {},
     TypeError, r"^open must hold float64 values \(format 'd'\), not format 'f' of 4-byte items$"),
    ("float times", with_column("open_time", array.array("d", SMALL["open_time"])), {},
     TypeError, r"^open_time must hold int64 values \(format 'q'\), not format 'd'"),
    ("int64 prices", with_column("high", array.array("q", [1] * 5)), {},
     TypeError, r"^high must hold float64 values"),
    ("unsigned trades", with_column("trades", array.array("Q", [1] * 5)), {},
     TypeError, r"^trades must hold int64 values \(format 'q'\), not format 'Q'"),
    ("int32 times", with_column("open_time", array.array("i", [1] * 5)), {},
     TypeError, r"^open_time must hold int64 values .* of 4-byte items$"),
    ("not a buffer", with_column("low", list(SMALL["low"])), {},
     TypeError, r"^low must support the buffer protocol .*, not list$"),
    ("bytes not whole values", with_column("close", bytes(12)), {},
     ValueError, r"^close: a byte buffer must hold whole float64 values \(8 bytes each\), not 12 bytes$"),
    ("shorter column", with_column("volume", array.array("d", [1.0] * 4)), {},
     ValueError, r"^volume has 4 values, open_time has 5$"),
    ("longer optional column", with_column("amount", array.array("d", [1.0] * 6)), {},
     ValueError, r"^amount has 6 values, open_time has 5$"),
    ("zero period", None, {"period_ms": 0}, ValueError, r"^period_ms must be positive, not 0$"),
    ("code neither str nor bytes", None, {"code": 7}, TypeError, r"^code must be str or bytes, not int$"),
    ("kind as an int", None, {"kind": 0}, TypeError, r"^expected a member of TradeKind, got 'int'$"),
    ("interval of another class", None, {"interval": moxen.TradeKind.Spot}, TypeError,
     r"^expected a member of CandleInterval, got 'TradeKind'$"),
    # moxen's own refusals, passed on as they are: the message names the field.
    ("code not UTF-8", None, {"code": b"BTC\xff"}, ValueError, r"^Candle\.code: text is not valid UTF-8$"),
    ("open_time past the calendar", with_column("open_time", array.array("q", [0, 0, 0, 0, MAX_MS + 1])), {},
     ValueError, r"^Candle\.open_time: not a date-time moxen can hold"),
    ("close_time past the calendar", with_column("open_time", array.array("q", [0, 0, 0, 0, MAX_MS])), {},
     ValueError, r"^Candle\.close_time: not a date-time moxen can hold"),
    ("close_time past int64", with_column("open_time", array.array("q", [0, 2**63 - 1000, 0, 0, 0])), {},
     OverflowError, r"^open_time\[1\] \+ period_ms is past the int64 range$"),
]


@pytest.mark.parametrize("change, overrides, error, message",
                         [case[1:] for case in REFUSALS], ids=[case[0] for case in REFUSALS])
def test_refusals_raise_and_release_every_buffer(change, overrides, error, message):
    cols = small(BUFFERS["array"])
    if change is not None:
        change(cols)
    with pytest.raises(error, match=message):
        replay(cols, **overrides)
    # An array.array cannot be resized while a buffer of it is held.
    for col in cols.values():
        if isinstance(col, array.array):
            col.append(col[0])


def test_buffers_are_released_after_success():
    cols = small(BUFFERS["array"])
    replay(cols)
    for col in cols.values():
        col.append(col[0])


@pytest.mark.parametrize("shape_or_order, message", [
    ("2-D", r"^open must be one-dimensional, not 2-dimensional$"),
    ("big-endian", r"^open must hold float64 values \(format 'd'\), not format '>d'"),
])
def test_numpy_arrays_of_another_shape_or_byte_order_are_refused(shape_or_order, message):
    np = pytest.importorskip("numpy")
    cols = small(BUFFERS["array"])
    cols["open"] = (np.zeros((5, 2)) if shape_or_order == "2-D"
                    else np.array(SMALL["open"], dtype=">f8"))
    with pytest.raises(TypeError if shape_or_order == "big-endian" else ValueError, match=message):
        replay(cols)


# ------------------------------------------------------------ where it loads

def run_python(source):
    return subprocess.run([sys.executable, "-c", textwrap.dedent(source)],
                          capture_output=True, text=True, timeout=120)


def test_import_fails_when_moxen_is_not_moxen():
    r = run_python("""
        import sys, types
        sys.modules["moxen"] = types.ModuleType("moxen")
        try:
            import moxen_replay
        except ImportError as e:
            print(e)
        """)
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip() == "sys.modules['moxen'] is not the moxen extension module"


def test_a_sub_interpreter_cannot_import_it_and_the_main_one_keeps_working():
    # A single-phase module with m_size -1 would be copied into the
    # sub-interpreter without its init function (and so without moxen's
    # check) running; a refused init there must also leave the main
    # interpreter's table alone.
    pytest.importorskip("_testcapi")
    r = run_python("""
        import json, _testcapi
        import moxen, moxen_replay
        _testcapi.run_in_subinterp('''
        import json
        try:
            import moxen_replay
            print(json.dumps("imported"), flush=True)
        except BaseException as e:
            print(json.dumps(type(e).__name__), flush=True)
        ''')
        from array import array
        c = moxen_replay.candles("X", moxen.TradeKind.Spot, moxen.CandleInterval.Min1, 60000,
                                 array("q", [0]), *[array("d", [1.5])] * 5)
        print(json.dumps(c[0].close))
        """)
    assert r.returncode == 0, r.stderr
    assert [json.loads(line) for line in r.stdout.splitlines()] == ["ImportError", 1.5]


# Which interpreter imports moxen_replay first, and how each one ends: with
# candles made, or with the error. A multi-phase module takes moxen's table
# in the interpreter that imports it: a legacy sub-interpreter (sharing the
# main one's GIL) that imports first owns moxen, and the main interpreter is
# refused; from 3.12 on an isolated one is refused by CPython before the
# module's code runs, and the main interpreter keeps moxen.
FIRST_IMPORT = """
import json, sys
USE = '''
import json
try:
    import moxen_replay, moxen
    from array import array
    c = moxen_replay.candles("X", moxen.TradeKind.Spot, moxen.CandleInterval.Min1, 60000,
                             array("q", [0]), *[array("d", [1.5])] * 5)
    result = c[0].close
except BaseException as e:
    result = type(e).__name__ + ": " + str(e)
print(json.dumps(result), flush=True)
'''
if sys.argv[1] == "legacy":
    import _testcapi
    _testcapi.run_in_subinterp(USE)
else:
    try:
        import _interpreters as interpreters
        run = interpreters.exec
    except ImportError:
        import _xxsubinterpreters as interpreters
        run = interpreters.run_string
    interpreter = interpreters.create()
    run(interpreter, USE)
    interpreters.destroy(interpreter)
exec(USE)
"""
REFUSED_BY_MOXEN = ("ImportError: moxen does not support sub-interpreters: it was already imported by another "
                    "interpreter of this process, and its classes belong to that interpreter "
                    "(see the README, section \"Interpreters\")")


@pytest.mark.parametrize("sub, needs, sub_result, main_result", [
    ("legacy", (0, 0), 1.5, REFUSED_BY_MOXEN),
    ("isolated", (3, 12), "ImportError: module moxen_replay does not support loading in subinterpreters", 1.5),
], ids=["legacy", "isolated"])
def test_a_sub_interpreter_that_imports_it_first(sub, needs, sub_result, main_result):
    if sys.version_info < needs:
        pytest.skip("no isolated interpreters before CPython 3.12")
    pytest.importorskip("_testcapi" if sub == "legacy" else "_xxsubinterpreters"
                        if sys.version_info < (3, 13) else "_interpreters")
    r = subprocess.run([sys.executable, "-c", FIRST_IMPORT, sub], capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stderr
    assert [json.loads(line) for line in r.stdout.splitlines()] == [sub_result, main_result]
