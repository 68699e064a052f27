"""Small fixtures shared by the Python tests of moxen."""
import datetime
import os
import subprocess
import sys
import textwrap

import pytest

utc = datetime.timezone.utc


def raises_exactly(exc_type, message, func, *args, **kwargs):
    """Calls func and checks that it raises exactly `exc_type` (not a
    subclass) with exactly `message`; returns the exception."""
    with pytest.raises(BaseException) as info:
        func(*args, **kwargs)
    err = info.value
    assert type(err) is exc_type, f"{type(err).__name__}: {err}"
    assert str(err) == message
    return err


@pytest.fixture
def unraisable():
    """Collects what reaches sys.unraisablehook during the test, as
    (exc_type, exc_value, object) tuples."""
    seen = []
    old = sys.unraisablehook
    sys.unraisablehook = lambda u: seen.append((u.exc_type, u.exc_value, u.object))
    try:
        yield seen
    finally:
        sys.unraisablehook = old


def run_python(code, env=None, timeout=60):
    """Runs `code` in a fresh interpreter of the running Python; returns the
    CompletedProcess with text stdout and stderr. `env` adds variables to
    the current environment; a value of None removes one."""
    full_env = dict(os.environ)
    for key, value in (env or {}).items():
        if value is None:
            full_env.pop(key, None)
        else:
            full_env[key] = value
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)],
        capture_output=True, text=True, env=full_env, timeout=timeout,
    )
