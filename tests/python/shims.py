"""Preloaded stand-ins for C library and C++ runtime functions, for tests
that need a failure the machine never gives on its own: a clock that cannot
be read, an operator new that throws.

The sources are in tests/shims/. Each is built once per test process with
the system compiler into a temporary folder (a test that needs one is
skipped where there is no compiler) and preloaded into a child interpreter,
after any library already preloaded (a sanitizer's runtime stays first).

`allocation_failure_outcomes(code)` runs `code` once for every C++
allocation it makes, with the n-th one failing, and reports how each run
ended; `check_every_allocation_failure(code)` asserts that each ended
normally.
"""
import atexit
import functools
import json
import os
import shutil
import subprocess
import sys
import tempfile
import textwrap

import pytest

from support import run_python

SHIM_SOURCES = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "shims")

# Compilers tried in order, per language of the source.
COMPILERS = {".c": ("cc", "gcc", "clang"), ".cpp": ("c++", "g++", "clang++")}


@functools.lru_cache(maxsize=None)
def _build_dir():
    path = tempfile.mkdtemp(prefix="moxen-shims-")
    atexit.register(shutil.rmtree, path, ignore_errors=True)
    return path


@functools.lru_cache(maxsize=None)
def shim_library(source):
    """The path of the shared library built from tests/shims/`source`;
    skips the calling test when no compiler is found."""
    ext = os.path.splitext(source)[1]
    compiler = next((c for c in COMPILERS[ext] if shutil.which(c)), None)
    if compiler is None:
        pytest.skip(f"no compiler for {source} ({', '.join(COMPILERS[ext])})")
    out = os.path.join(_build_dir(), os.path.splitext(source)[0] + ".so")
    cmd = [compiler, "-shared", "-fPIC", "-O1", "-o", out, os.path.join(SHIM_SOURCES, source)]
    cmd += ["-std=c++17"] if ext == ".cpp" else []
    cmd += ["-ldl"]
    r = subprocess.run(cmd, capture_output=True, text=True)
    assert r.returncode == 0, f"{' '.join(cmd)}\n{r.stderr}"
    return out


def preloading(library, env=None):
    """`env` plus LD_PRELOAD with `library` after whatever is preloaded now."""
    current = os.environ.get("LD_PRELOAD", "")
    return {**(env or {}), "LD_PRELOAD": f"{current}:{library}" if current else library}


# ------------------------------------------------------------ the clock

def run_with_clock_shim(code, env=None):
    """Runs `code` in a child interpreter with the clock_gettime shim
    preloaded; the code finds the library's path in MOXEN_CLOCK_SHIM and arms
    it through ctypes (moxen_shim_clock_fail(errno),
    moxen_shim_clock_set(seconds, nanos), moxen_shim_clock_disarm())."""
    library = shim_library("clock_shim.c")
    return run_python(code, env=preloading(library, {**(env or {}), "MOXEN_CLOCK_SHIM": library}))


# ------------------------------------------------ failing C++ allocations

ALLOCATION_CHILD = """
import ctypes, json, sys

def describe(error):
    # MemoryError wherever it stands in the chain of causes and contexts.
    seen = error
    while seen is not None:
        if isinstance(seen, MemoryError):
            return "MemoryError"
        seen = seen.__cause__ or seen.__context__
    return type(error).__name__

shim = ctypes.CDLL({library!r})
if not shim.moxen_shim_new_is_active():
    print(json.dumps({{"inactive": True}}))
    sys.exit(0)
namespace = {{"__name__": "__main__"}}
exec(compile({setup!r}, "<setup>", "exec"), namespace)
code = compile({code!r}, "<path under test>", "exec")
shim.moxen_shim_fail_new_at({n})
try:
    exec(code, namespace)
    outcome = "ok"
except BaseException as e:
    outcome = describe(e)
finally:
    fired = shim.moxen_shim_new_fired()
    shim.moxen_shim_fail_new_at(0)
print(json.dumps({{"outcome": outcome, "fired": bool(fired)}}), flush=True)
"""


def allocation_failure_outcomes(code, setup="", env=None, limit=500):
    """Runs `code` in a fresh child interpreter once for each n = 1, 2, ...
    with the n-th C++ allocation after `setup` throwing std::bad_alloc, until
    a run makes fewer than n allocations (the path then completed with none
    failing). Returns one dict per run: n, returncode, stderr, and, when the
    child got to report it, outcome ("ok", "MemoryError" if one stands
    anywhere in the chain of the raised exception, else the exception's
    class name) and fired (whether the n-th allocation happened).

    Skips the calling test where the shim cannot take over operator new
    (another preloaded library's, such as a sanitizer's, comes first)."""
    library = shim_library("new_shim.cpp")
    runs = []
    for n in range(1, limit + 1):
        child = ALLOCATION_CHILD.format(library=library, setup=textwrap.dedent(setup),
                                        code=textwrap.dedent(code), n=n)
        r = run_python(child, env=preloading(library, env))
        report = json.loads(r.stdout.splitlines()[-1]) if r.returncode == 0 and r.stdout else {}
        if report.get("inactive"):
            pytest.skip("another operator new comes before the shim's (a sanitizer's runtime)")
        runs.append({"n": n, "returncode": r.returncode, "stderr": r.stderr, **report})
        if not report.get("fired", False):
            return runs
    raise AssertionError(f"the path still allocates after {limit} allocations")


def check_every_allocation_failure(code, expected="ok", setup="", env=None):
    """Asserts that `code`, with any one of its C++ allocations failing,
    ends normally: with its `expected` outcome ("ok" or an exception class
    name) or with MemoryError, never with std::terminate or another crash.
    Returns the runs."""
    runs = allocation_failure_outcomes(code, setup=setup, env=env)
    for run in runs:
        context = f"allocation {run['n']} failing:\n{run['stderr']}"
        assert "terminate called" not in run["stderr"], context
        assert run["returncode"] == 0, context
        assert run["outcome"] in (expected, "MemoryError"), context
    assert runs[-1]["outcome"] == expected, runs[-1]  # the run with no failure
    return runs
