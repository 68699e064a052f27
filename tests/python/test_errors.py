"""Native error values raised as RuntimeError, and the optional native
stack trace."""
import ast
import datetime

import pytest

import moxen
from support import raises_exactly, run_python, utc

D = datetime.datetime

ERROR_VALUES = [
    (lambda: moxen.ms_to_date(2 ** 62), "时间戳转换失败"),
    (lambda: moxen.truncate_to_day(D(1, 1, 1, tzinfo=utc)), "timestamp exceeds num_nanoseconds limit"),
    (lambda: moxen.str_to_date(""), "premature end of input"),
    (lambda: moxen.str_to_date("2024-01-01T00:00:00Zx"), "trailing input"),
]


@pytest.mark.parametrize("call,message", ERROR_VALUES, ids=[m for _, m in ERROR_VALUES])
def test_error_value_is_runtime_error_with_exact_text(call, message):
    err = raises_exactly(RuntimeError, message, call)
    assert err.__cause__ is None and err.__context__ is None


BACKTRACE_CHILD = """
import moxen
try:
    moxen.ms_to_date(2 ** 62)
except RuntimeError as e:
    print(repr(str(e)))
"""


@pytest.mark.parametrize("setting", ["1", "full", "yes"])
def test_backtrace_appended_when_asked(setting):
    r = run_python(BACKTRACE_CHILD, env={"MOXEN_BACKTRACE": setting})
    assert r.returncode == 0, r.stderr
    message = ast.literal_eval(r.stdout)
    head = "时间戳转换失败\n\nStack backtrace:\n"
    assert message.startswith(head)
    frames = message[len(head):].splitlines()
    assert len(frames) >= 2
    assert all(line.strip() for line in frames)


@pytest.mark.parametrize("setting", ["0", "", None])
def test_no_backtrace_by_default(setting):
    r = run_python(BACKTRACE_CHILD, env={"MOXEN_BACKTRACE": setting})
    assert r.returncode == 0, r.stderr
    assert ast.literal_eval(r.stdout) == "时间戳转换失败"
