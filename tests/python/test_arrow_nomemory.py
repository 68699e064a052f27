"""moxen_arrow when memory runs out: each allocation of an export read by
pyarrow, an import from a pyarrow table and a pickling round trip is made to
fail in turn, and each run must end with the right result or MemoryError
(pyarrow's ArrowMemoryError when the failure was inside a stream callback,
which reports ENOMEM and its message), with nothing leaked: no reference to
the records, no native memory, no producer stream left unreleased.

CPython's `_testcapi.set_nomemory(start, stop)` makes the interpreter's
allocators fail after `start` allocations; moxen_arrow takes its native
memory from the raw one, so its buffers and structs fail there too. Each
case sweeps in a child interpreter, once with a single allocation failing
and once with every allocation from a point on failing, so that the error
paths find no memory either."""
import json
import os
import re

import pytest

from support import SANITIZED, run_python

# Measures memory: tests/run runs it alone, never beside other tests.
pytestmark = pytest.mark.serial

_testcapi = pytest.importorskip("_testcapi")
if not hasattr(_testcapi, "set_nomemory"):  # pragma: no cover - every CPython 3.10 to 3.13 has it
    pytest.skip("this build's _testcapi cannot make allocations fail", allow_module_level=True)

CHILD = r'''
import gc, json, pickle, sys, tracemalloc
import _testcapi
sys.path.insert(0, {tests!r})
import moxen, moxen_arrow
from support import FIELDS, make_record


def orders(n):
    # long texts, so that a leaked record or buffer shows in the figures
    return [make_record(moxen.Order, id=f"order-{{i}}-" + "i" * 50000, code="BTC/USDT" + "c" * 50000,
                        status=i % 6, volume=float(i)) for i in range(n)]


def plain(records):
    # every field of each record, packed as its pickle packs it
    return [moxen_arrow.reduce(r)[1][0] if type(r) in FIELDS else r for r in records]


{setup}


def run(n, every):
    """The case with allocation n + 1 failing (and every later one with
    `every`): "ok", "wrong: ...", "memory: <class>: <message>" for a
    MemoryError or "<class>: <message>" for any other exception."""
    given = prepare()
    gc.collect()
    _testcapi.set_nomemory(n, 0 if every else n + 1)
    try:
        got = case(given)
    except BaseException as e:
        got = e
    finally:
        _testcapi.remove_mem_hooks()
    # (interned: the outcomes kept are no growth of the second sweep)
    if isinstance(got, MemoryError):
        return sys.intern(f"memory: {{type(got).__name__}}: {{got}}")
    if isinstance(got, BaseException):
        return sys.intern(f"{{type(got).__name__}}: {{got}}")
    return "ok" if check(got) else f"wrong: {{got!r:.300}}"


def sweep(every):
    """The outcome of each n, up to where the case no longer reaches the
    failing allocation: with every allocation from n on failing, the first
    run that ends "ok"; with one failing, 50 runs "ok" in a row."""
    outcomes = []
    for n in range(20000):
        outcomes.append(run(n, every))
        if outcomes[-1] == "ok" and (every or outcomes[-50:] == ["ok"] * 50):
            return outcomes
    raise AssertionError("still allocating after 20000 allocations")


gc.disable()
assert check(case(prepare()))
# Two rounds fill caches and free lists and take first-time paths; the third
# is measured, the outcomes of the first already made.
first = {{"every": sweep(True), "one": sweep(False)}}
sweep(True), sweep(False)
refs = [sys.getrefcount(r) for r in kept]
every = one = grown = None
gc.collect()
tracemalloc.start()
before = tracemalloc.get_traced_memory()[0]
every, one = sweep(True), sweep(False)
gc.collect()
grown = tracemalloc.get_traced_memory()[0] - before - sys.getsizeof(every) - sys.getsizeof(one)
tracemalloc.stop()
report = {{"every": every, "one": one, "grown": grown}}
report["refs_kept"] = [sys.getrefcount(r) for r in kept] == refs
report["after"] = check(case(prepare()))
report["pool_grown"] = pool_grown()
report["allowed_growth"], report["also"], report["must"] = allowed_growth, sorted(also), sorted(must)
print(json.dumps(report))
'''

# Each case: `setup` makes `kept` (objects whose reference counts must come
# back as they were), `prepare()` (what a run is given, made before its
# allocations fail), `case(given)` (the path under test), `check(result)`;
# `pool_grown()`: what pyarrow's memory pool holds more than before (buffers
# an unreleased stream would keep), or 0; `allowed_growth`: the bytes a
# measured round may leave allocated (what the interpreter's and pyarrow's
# free lists and caches still take in), far below a leaked record or batch
# (its texts are 50000 bytes each); `also`: patterns of the outcomes allowed
# besides "ok" and MemoryError; `must`: outcomes that must be among them.
CASES = {
    "export read by pyarrow": """
pa = __import__("pyarrow")
kept = orders(5)
export = moxen_arrow.to_arrow(kept, batch_rows=2)  # read in every run: a failed read must not spoil it
expected = pa.table(export)
base = pa.total_allocated_bytes()
# Through the capsules straight: pyarrow's own dispatch on the object's type
# (pa.table(x)) takes a wrong turn when memory runs out, in pyarrow 14.
read = lambda x: pa.RecordBatchReader._import_from_c_capsule(x.__arrow_c_stream__()).read_all()
prepare = lambda: None
case = lambda _: (pa.Schema._import_from_c_capsule(export.__arrow_c_schema__()), read(export),
                  read(moxen_arrow.to_arrow(kept, batch_rows=2)))
check = lambda got: got[0] == expected.schema and got[1].equals(expected) and got[2].equals(expected)
pool_grown = lambda: pa.total_allocated_bytes() - base
# Little else allocates here (CPython 3.10 keeps about 500 bytes in its
# caches): the stream's state (600 bytes) or a batch would show.
allowed_growth = 512
also = set()
# get_schema or get_next failing: ENOMEM with the stream's message, which
# pyarrow raises as ArrowMemoryError. Under CPython 3.13 (pyarrow 26) the
# sweep ends after 17 allocations instead of 33 and no allocation inside a
# stream callback is seen failing, so the outcome is required before 3.13.
must = {"memory: ArrowMemoryError: out of memory"} if sys.version_info < (3, 13) else set()
""",
    "import from a pyarrow table": """
pa = __import__("pyarrow")
kept = orders(5)
source = pa.table(moxen_arrow.to_arrow(kept, batch_rows=2))
base = pa.total_allocated_bytes()
# Each run reads new buffers (take() copies), which a stream left
# unreleased would keep: from_arrow reads a stream, iter_batches a stream
# batch by batch, and a record batch goes through __arrow_c_array__.
prepare = lambda: (source.take([0, 1, 2, 3, 4]), source.take([0, 1, 2, 3, 4]),
                   source.take([0, 1, 2, 3, 4]).to_batches()[0])
case = lambda given: (moxen_arrow.from_arrow(given[0], moxen.Order),
                      list(moxen_arrow.iter_batches(given[1], moxen.Order)),
                      moxen_arrow.from_arrow(given[2], moxen.Order))
check = lambda got: (plain(got[0]) == plain(kept) and [plain(b) for b in got[1]] == [plain(kept)]
                     and plain(got[2]) == plain(kept))
pool_grown = lambda: pa.total_allocated_bytes() - base
allowed_growth = 32768
also = must = set()
""",
    "pickling round trip": """
moxen_arrow.enable_pickling()
kept = orders(3) + [make_record(moxen.Candle, code="c" * 50000), make_record(moxen.Pair, base="b" * 50000),
                    make_record(moxen.Position), moxen.OrderStatus.Filled]
prepare = lambda: None
case = lambda _: pickle.loads(pickle.dumps(kept))
check = lambda got: plain(got) == plain(kept)
pool_grown = lambda: 0
allowed_growth = 32768
# The pickler turns a failing import of the reducer's module into PicklingError.
also = {"PicklingError: Can't pickle .*: import of module 'moxen_arrow' failed"}
must = set()
""",
}


@pytest.mark.parametrize("setup", CASES.values(), ids=CASES.keys())
def test_each_allocation_failing_in_turn_ends_cleanly(setup):
    if "pyarrow" in setup:
        if SANITIZED:
            pytest.skip("pyarrow's wheels are not instrumented, and their own failure paths are not under test")
        pytest.importorskip("pyarrow")
    code = CHILD.format(tests=os.path.dirname(os.path.abspath(__file__)), setup=setup)
    r = run_python(code, env={"PYTHONFAULTHANDLER": "1"}, timeout=600)
    assert r.returncode == 0, r.stderr[-3000:]
    report = json.loads(r.stdout.splitlines()[-1])
    outcomes = report["every"] + report["one"]
    unexpected = sorted({o for o in outcomes if o != "ok" and not o.startswith("memory: ")
                         and not any(re.fullmatch(pattern, o) for pattern in report["also"])})
    assert not unexpected
    assert set(report["must"]) <= set(outcomes)
    assert report["every"][-1] == "ok" and len(report["every"]) > 10  # the sweep reached the end of the path
    assert report["grown"] <= report["allowed_growth"], report["grown"]
    assert report["refs_kept"] and report["after"] and report["pool_grown"] == 0, report
