"""Soundness under hostile conditions: an import nested inside the first
one, C++ allocations that fail, interrupts inside an enumeration comparison,
a clock that fails or reads out of range, and type names with no UTF-8 form.

The first three kill or corrupt the interpreter when they go wrong, so each
runs in a child process."""
import datetime
import errno
import json

import pytest

import moxen
from support import raises_exactly, run_python, utc, year_out_of_range
from shims import check_every_allocation_failure, run_with_clock_shim

# Interrupts, clock readings and memory that runs out: tests/run runs it alone.
pytestmark = pytest.mark.serial

D = datetime.datetime


# ------------------------------------------- an import nested in the first

NESTED_IMPORT_CHILD = """
import gc, json, sys

TRIGGER = {n}
starts = 0
nested = None

def import_inside_collection(phase, info):
    # At the TRIGGER-th collection start, while the first import runs, import again.
    global starts, nested
    if phase != "start":
        return
    starts += 1
    if starts == TRIGGER:
        try:
            import moxen
            nested = "imported"
        except BaseException as e:
            nested = type(e).__name__ + ": " + str(e)

gc.callbacks.append(import_inside_collection)
gc.set_threshold(1)
outer = None
try:
    import moxen
except BaseException as e:
    # The import system's own bookkeeping can break when an import runs
    # inside it; that is not moxen's failure, and the import is retried.
    tb = e.__traceback__
    while tb.tb_next is not None:
        tb = tb.tb_next
    outer = [type(e).__name__, tb.tb_frame.f_code.co_filename]
gc.set_threshold(700)
gc.callbacks.remove(import_inside_collection)
import moxen

wrong = []
for name, members in {enums!r}.items():
    cls = getattr(moxen, name)
    for value, member_name in enumerate(members):
        member = getattr(cls, member_name)
        if type(member) is not cls:
            wrong.append(f"type({{name}}.{{member_name}}) is not moxen.{{name}}")
        if not (member == value and value == member and not member != value):
            wrong.append(f"{{name}}.{{member_name}} != {{value}}")
        if not (member == getattr(cls, member_name) and not member != member):
            wrong.append(f"{{name}}.{{member_name}} != itself")
        if value > 0 and member == getattr(cls, members[0]):
            wrong.append(f"{{name}}.{{member_name}} == {{name}}.{{members[0]}}")
if sys.modules["moxen"] is not moxen:
    wrong.append("sys.modules holds another moxen")
import moxen_testing
position = moxen_testing.make_position(moxen.TradeKind.Future, "X", moxen.TradeSide.Short, 1.0, 2.0, 3)
if type(position.side) is not moxen.TradeSide or position.side != moxen.TradeSide.Short or position.side != 1:
    wrong.append("position.side is not moxen.TradeSide.Short")
print(json.dumps({{"nested": nested, "outer": outer, "wrong": wrong}}))
"""

ENUMS = {
    "RunMode": ["Backtest", "Simulation", "Live"],
    "TradeKind": ["Spot", "Future"],
    "TradeType": ["Limit", "Market"],
    "TradeSide": ["Long", "Short"],
    "OrderStatus": ["Created", "Submitted", "PartialFilled", "Filled", "Canceled", "Rejected"],
    "CandleInterval": ["Min1", "Min5", "Min15", "Hour1", "Day1"],
    "EventType": ["Initialize", "Start", "Stop", "Daily", "Hourly", "Minutely", "Secondly", "Tick",
                  "QuoteChange", "AccountChange", "PositionChange", "OrderChange"],
}


def test_import_nested_in_the_first_import_keeps_one_class_each():
    # Sweeps the collection start at which the nested import runs across the
    # whole first import; each point in a fresh process.
    failures, nested_imports = {}, 0
    for n in range(1, 81):
        r = run_python(NESTED_IMPORT_CHILD.format(n=n, enums=ENUMS))
        assert r.returncode == 0, f"trigger {n}:\n{r.stderr}"
        report = json.loads(r.stdout)
        assert report["nested"] in (None, "imported"), (n, report["nested"])
        assert report["outer"] is None or report["outer"][1].startswith("<frozen importlib"), (n, report["outer"])
        nested_imports += report["nested"] == "imported"
        if report["wrong"]:
            failures[n] = report["wrong"]
    assert nested_imports > 0, "no collection ran during the import: the sweep tried nothing"
    assert failures == {}


# ---------------------------------------------- failing C++ allocations

# (path, setup, outcome with no allocation failing, environment)
ALLOCATION_PATHS = {
    "import": ("import moxen", "", "ok", {}),
    "every function and operator": ("""
        d = moxen.str_to_date("2024-01-02 03:04:05.5+08:00")
        moxen.date_to_str(d), moxen.truncate_to_day(d), moxen.ms_to_date(-1)
        moxen.now_date(), moxen.now_ms(), moxen.safe_float(2.675, 2)
        for cls in (moxen.RunMode, moxen.OrderStatus, moxen.EventType):
            for name in dir(cls):
                member = getattr(cls, name)
                if type(member) is cls:
                    repr(member), int(member), member == 1, member != member, member == "x"
        """, "import moxen", "ok", {}),
    "two arguments missing": ("moxen.safe_float()", "import moxen", "TypeError", {}),
    "one argument missing": ("moxen.str_to_date()", "import moxen", "TypeError", {}),
    "unexpected keyword": ("moxen.safe_float(1.0, places=2)", "import moxen", "TypeError", {}),
    "argument of the wrong type": ("moxen.date_to_str('x')", "import moxen", "TypeError", {}),
    "error value with trace: parse": ('moxen.str_to_date("garbage")', "import moxen", "RuntimeError",
                                      {"MOXEN_BACKTRACE": "1"}),
    "error value with trace: timestamp": ("moxen.ms_to_date(2**62)", "import moxen", "RuntimeError",
                                          {"MOXEN_BACKTRACE": "1"}),
    "error value with trace: truncation": (
        "moxen.truncate_to_day(datetime.datetime(1, 1, 1, tzinfo=datetime.timezone.utc))",
        "import datetime, moxen", "RuntimeError", {"MOXEN_BACKTRACE": "1"}),
    "import moxen_testing": ("import moxen_testing", "", "ok", {}),
    "make_candle": ("""
        c = moxen_testing.make_candle(0, "BTC-USDT-SWAP-LONG-NAME", 1, "2024-01-02T03:04:05Z",
                                      datetime.datetime(2024, 1, 2, tzinfo=datetime.timezone.utc),
                                      1, 2, 3, 4, 5, 6, 7)
        moxen_testing.fields(c)
        """, "import datetime, moxen_testing", "ok", {}),
    "make_candle missing arguments": ("moxen_testing.make_candle()", "import moxen_testing", "TypeError", {}),
    "make_order refused field": ("moxen_testing.make_order(*'abcdefghijkl')", "import moxen_testing",
                                 "TypeError", {}),
}


@pytest.mark.parametrize("path", ALLOCATION_PATHS)
def test_failing_allocation_at_every_point_raises_or_succeeds(path):
    code, setup, expected, env = ALLOCATION_PATHS[path]
    check_every_allocation_failure(code, expected=expected, setup=setup, env=env)


# ---------------------------------- exceptions inside enumeration comparison

class NotAnException(BaseException):
    pass


class Raising:
    def __init__(self, error):
        self.error = error

    def __index__(self):
        raise self.error


COMPARISONS = {
    "member == other": lambda m, o: m == o,
    "member != other": lambda m, o: m != o,
    "other == member": lambda m, o: o == m,
    "other != member": lambda m, o: o != m,
}


@pytest.mark.parametrize("comparison", COMPARISONS)
@pytest.mark.parametrize("error", [KeyboardInterrupt, SystemExit, GeneratorExit, NotAnException])
def test_comparison_propagates_exceptions_that_are_not_exception(error, comparison):
    with pytest.raises(error) as info:
        COMPARISONS[comparison](moxen.OrderStatus.Filled, Raising(error("from __index__")))
    assert type(info.value) is error and str(info.value) == "from __index__"


@pytest.mark.parametrize("comparison", COMPARISONS)
@pytest.mark.parametrize("error", [ValueError, OverflowError, ArithmeticError, Exception, type("Own", (Exception,), {})])
def test_comparison_declines_on_exception_subclasses(error, comparison):
    answer = COMPARISONS[comparison](moxen.OrderStatus.Filled, Raising(error("from __index__")))
    assert answer is ("!=" in comparison)


def test_real_interrupt_during_comparison_propagates():
    r = run_python("""
        import os, signal, time
        import moxen

        # A child started with SIGINT ignored (a job a script put in the
        # background, a shell after `trap '' INT`) inherits that disposition,
        # and the interpreter then installs no handler of its own.
        signal.signal(signal.SIGINT, signal.default_int_handler)

        class Slow:
            def __index__(self):
                os.kill(os.getpid(), signal.SIGINT)
                time.sleep(5)  # the interrupt arrives here
                return 3

        try:
            answer = moxen.OrderStatus.Filled == Slow()
            print("answered", answer)
        except KeyboardInterrupt:
            print("interrupted")
    """, timeout=30)
    assert r.returncode == 0, r.stderr
    assert r.stdout.split() == ["interrupted"]


# ------------------------------------------------------------ the clock

CLOCK_CHILD = """
import ctypes, json, os, time
import moxen

shim = ctypes.CDLL(os.environ["MOXEN_CLOCK_SHIM"])
shim.moxen_shim_clock_set.argtypes = (ctypes.c_longlong, ctypes.c_long)

def outcome(call):
    try:
        return ["ok", repr(call())]
    except BaseException as e:
        return [type(e).__name__, getattr(e, "errno", None), str(e)]

def under_shim(arm):
    arm()
    try:
        return [outcome(moxen.now_ms), outcome(moxen.now_date), outcome(time.time)]
    finally:
        shim.moxen_shim_clock_disarm()

report = {{"errno": {{}}, "readings": []}}
for code in {codes!r}:
    report["errno"][code] = under_shim(lambda: shim.moxen_shim_clock_fail(code))
for seconds, nanos in {readings!r}:
    report["readings"].append(under_shim(lambda: shim.moxen_shim_clock_set(seconds, nanos))[:2])
report["after"] = [outcome(moxen.now_ms)[0], outcome(moxen.now_date)[0]]
print(json.dumps(report))
"""

ERRNOS = [errno.EINVAL, errno.EPERM, errno.EFAULT, errno.ENOSYS]

CONVERSION_FAILED = ["RuntimeError", None, "时间戳转换失败"]


def year_error(year):
    """How the child reports datetime's ValueError for `year`."""
    return ["ValueError", None, year_out_of_range(year)]

I64_MAX, I64_MIN = 2 ** 63 - 1, -2 ** 63
MAX_MS_SECONDS = I64_MAX // 1000        # 9223372036854775.807 s

# (seconds, nanos) of a reading: now_ms(), now_date() (a datetime, or what is raised).
READINGS = [
    ((0, 0), 0, D(1970, 1, 1, tzinfo=utc)),
    ((-1, 999_999_999), -1, D(1969, 12, 31, 23, 59, 59, 999_999, tzinfo=utc)),
    ((-1, 0), -1000, D(1969, 12, 31, 23, 59, 59, tzinfo=utc)),
    ((-86_401, 500_000_000), -86_400_500, D(1969, 12, 30, 23, 59, 59, 500_000, tzinfo=utc)),
    ((1_704_067_200, 123_456_789), 1_704_067_200_123, D(2024, 1, 1, 0, 0, 0, 123_456, tzinfo=utc)),
    ((-62_135_596_800, 0), -62_135_596_800_000, D(1, 1, 1, tzinfo=utc)),
    ((253_402_300_799, 999_999_999), 253_402_300_799_999, D(9999, 12, 31, 23, 59, 59, 999_999, tzinfo=utc)),
    # Inside the calendar but not in a datetime's years: the interpreter's ValueError.
    ((-62_135_596_801, 0), -62_135_596_801_000, year_error(0)),
    ((253_402_300_800, 0), 253_402_300_800_000, year_error(10000)),
    ((-8_334_601_315_200, 0), -8_334_601_315_200_000, year_error(-262144)),       # -262144-12-31
    ((8_210_266_876_799, 999_999_999), 8_210_266_876_799_999, year_error(262142)),  # 262142-12-31
    # Outside the calendar: never handed to calendar code.
    ((-8_334_601_315_201, 999_999_999), -8_334_601_315_200_001, CONVERSION_FAILED),
    ((8_210_266_876_800, 0), 8_210_266_876_800_000, CONVERSION_FAILED),
    ((MAX_MS_SECONDS, 807_999_999), I64_MAX, CONVERSION_FAILED),
    ((-MAX_MS_SECONDS - 1, 192_000_000), I64_MIN, CONVERSION_FAILED),
    # Outside the 64-bit millisecond count, or not a reading at all.
    ((MAX_MS_SECONDS, 808_000_000), CONVERSION_FAILED, CONVERSION_FAILED),
    ((-MAX_MS_SECONDS - 1, 191_999_999), CONVERSION_FAILED, CONVERSION_FAILED),
    ((I64_MIN, 0), CONVERSION_FAILED, CONVERSION_FAILED),
    ((I64_MAX, 999_999_999), CONVERSION_FAILED, CONVERSION_FAILED),
    ((0, 1_000_000_000), CONVERSION_FAILED, CONVERSION_FAILED),
    ((0, -1), CONVERSION_FAILED, CONVERSION_FAILED),
]


@pytest.fixture(scope="module")
def clock_report():
    r = run_with_clock_shim(CLOCK_CHILD.format(codes=ERRNOS, readings=[reading for reading, _, _ in READINGS]))
    assert r.returncode == 0, r.stderr
    return json.loads(r.stdout)


@pytest.mark.parametrize("code", ERRNOS, ids=[errno.errorcode[c] for c in ERRNOS])
def test_unreadable_clock_raises_oserror_like_time_time(clock_report, code):
    now_ms, now_date, time_time = clock_report["errno"][str(code)]
    assert time_time[0] != "ok"  # the shim reached the interpreter's own clock too
    assert now_ms == now_date == time_time
    assert now_ms[1] == code


def _matches(got, expected):
    if isinstance(expected, list):
        return got == expected
    return got == ["ok", repr(expected)]


@pytest.mark.parametrize("index", range(len(READINGS)), ids=[f"{s},{n}" for (s, n), _, _ in READINGS])
def test_clock_reading(clock_report, index):
    _, ms, date = READINGS[index]
    got_ms, got_date = clock_report["readings"][index]
    assert _matches(got_ms, ms), got_ms
    assert _matches(got_date, date), got_date


def test_disarmed_clock_reads_again(clock_report):
    assert clock_report["after"] == ["ok", "ok"]


# ---------------------------------------- type names with no UTF-8 form

@pytest.mark.parametrize("qualname,shown", [
    ("bad\udc80name", "<failed to extract type name>"),
    ("\ud800", "<failed to extract type name>"),
    ("Outer.名前", "Outer.名前"),
    ("", ""),
])
@pytest.mark.parametrize("call,param,label", [
    (moxen.str_to_date, "s", "str"),
    (moxen.date_to_str, "d", "datetime.datetime"),
])
def test_type_mismatch_shows_the_name_only_as_utf8_text(qualname, shown, call, param, label):
    class Odd:
        pass
    Odd.__qualname__ = qualname
    err = raises_exactly(TypeError, f"argument '{param}': '{shown}' object cannot be converted to '{label}'",
                         call, Odd())
    assert err.__context__ is None and err.__cause__ is None
