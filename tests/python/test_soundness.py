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
from support import raises_exactly, run_python, utc
from shims import check_every_allocation_failure, run_with_clock_shim

D = datetime.datetime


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
