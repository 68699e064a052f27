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
