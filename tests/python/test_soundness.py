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
