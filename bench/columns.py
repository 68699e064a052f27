"""moxen_arrow against the Python ways it replaces: a million Candles over
ten codes, out to a pyarrow table, in from one, across processes (Arrow IPC
against tuples through pickle) and through pickle itself, beside what the
pickler alone costs for objects of the records' shape. The import is also
split into the time the kernel spends on it (faulting in the pages of new
memory, mostly the records') and the rest. Each figure is the best of a few
runs; ratios compare figures of the same run.

    python bench/columns.py [rows]

Needs pyarrow; the per-row reference "C interface from a C array" needs the
example producer (examples/producer/run installs moxen_replay).
"""

from __future__ import annotations

import copyreg
import datetime
import gc
import io
import operator
import os
import pickle
import resource
import sys
import time

import pyarrow as pa
from progress import clock_text  # bench/progress.py, beside this file

import moxen
import moxen_arrow
import moxen_testing

ROWS = int(sys.argv[1]) if len(sys.argv) > 1 else 1_000_000
RUNS = 3
BATCH = 65_536
UTC = datetime.timezone.utc
FIELDS = ("kind", "code", "interval", "open_time", "close_time", "open", "high", "low", "close", "volume",
          "amount", "trades")


class Steps:
    """A line on stderr as each measurement starts: its number of all, what
    it measures and the time since the start, so that a run of half a
    minute is never silent. The table still goes alone to stdout."""

    def __init__(self, total):
        self.total, self.done, self.start = total, 0, time.monotonic()

    def __call__(self, what):
        self.done += 1
        print(f"[{self.done:>{len(str(self.total))}}/{self.total}] {what}  "
              f"(elapsed {clock_text(time.monotonic() - self.start)})", file=sys.stderr, flush=True)


def best(make, runs=RUNS, kernel=None):
    """The least wall time of `runs` calls; with `kernel` (a list), the
    system time of that same call is appended to it."""
    times = []
    for _ in range(runs):
        gc.collect()
        s = resource.getrusage(resource.RUSAGE_SELF).ru_stime
        t = time.perf_counter()
        result = make()
        times.append((time.perf_counter() - t, resource.getrusage(resource.RUSAGE_SELF).ru_stime - s))
        del result
    wall, system = min(times)
    if kernel is not None:
        kernel.append(system)
    return wall


def candle_table(n):
    """n hourly candles over ten codes, as moxen_arrow exports them."""
    start = 1_704_067_200 * 10**6
    codes = [f"CODE{i}USDT" for i in range(10)]
    price = pa.array([100.0 + (i % 977) * 0.01 for i in range(n)])
    times = pa.array([start + (i // 10) * 3_600 * 10**6 for i in range(n)], pa.timestamp("us", tz="UTC"))
    table = pa.table({
        "kind": pa.DictionaryArray.from_arrays(pa.array([i % 2 for i in range(n)], pa.int8()), ["Spot", "Future"]),
        "code": pa.array([codes[i % 10] for i in range(n)]),
        "interval": pa.DictionaryArray.from_arrays(pa.array([3] * n, pa.int8()),
                                                   ["Min1", "Min5", "Min15", "Hour1", "Day1"]),
        "open_time": times, "close_time": times, "open": price, "high": price, "low": price, "close": price,
        "volume": price, "amount": price, "trades": pa.array(range(n), pa.int64()),
    })
    return table


# ------------------------------------------------------------ the Python ways

def python_out(candles):
    """Fields read into lists, pa.array per column, pa.table."""
    columns = {}
    for name in FIELDS:
        values = [getattr(c, name) for c in candles]
        if name in ("kind", "interval"):
            values = [int(v) for v in values]
        columns[name] = pa.array(values)
    return pa.table(columns)


def python_in(table):
    """Per-column .to_numpy().tolist() and moxen_testing.make_candle; the
    timestamps as microseconds through ms_to_date (moxen refuses the
    zoneinfo datetimes that .to_pylist() gives)."""
    columns = []
    for name in FIELDS:
        column = table.column(name).combine_chunks()
        if pa.types.is_dictionary(column.type):
            columns.append(column.indices.to_numpy().tolist())
        elif pa.types.is_timestamp(column.type):
            us = column.cast(pa.int64()).to_numpy()
            columns.append([moxen.ms_to_date(v) for v in (us // 1000).tolist()])
        elif pa.types.is_string(column.type):
            columns.append(column.to_pylist())
        else:
            columns.append(column.to_numpy().tolist())
    make = moxen_testing.make_candle
    return [make(*row) for row in zip(*columns)]


def tuples_of(candles):
    return [(int(c.kind), c.code, int(c.interval), c.open_time, c.close_time, c.open, c.high, c.low, c.close,
             c.volume, c.amount, c.trades) for c in candles]


def pickle_way(candles):
    """Across processes without the bridge: tuples through pickle, then make_candle."""
    data = pickle.dumps(tuples_of(candles), protocol=pickle.HIGHEST_PROTOCOL)
    make = moxen_testing.make_candle
    return [make(*t) for t in pickle.loads(data)]


def ipc_way(candles):
    """Across processes with the bridge: Arrow IPC out and in."""
    sink = io.BytesIO()
    reader = pa.RecordBatchReader.from_stream(moxen_arrow.to_arrow(candles, moxen.Candle))
    with pa.ipc.new_stream(sink, reader.schema) as writer:
        for batch in reader:
            writer.write_batch(batch)
    return moxen_arrow.from_arrow(pa.ipc.open_stream(sink.getvalue()), moxen.Candle)


class Reduced:
    """An object whose reduction is made in advance: pickling a list of them
    is the pickler's own work for reduced objects, with nothing to compute."""
    __slots__ = ("reduction",)


def pickler_floor(candles):
    """What the pickler alone costs a round trip of reduced objects shaped
    like the records' (a function and one bytes value of a Candle's size, so
    three memo entries an object), with reductions made in advance and a
    rebuild that costs nothing (len): the least any reduction of this shape
    can take."""
    copyreg.pickle(Reduced, operator.attrgetter("reduction"))
    size = len(copyreg.dispatch_table[moxen.Candle](candles[0])[1][0])
    objects = []
    for i in range(len(candles)):
        o = Reduced()
        o.reduction = (len, (i.to_bytes(8, "little") + bytes(size - 8),))
        objects.append(o)
    return best(lambda: pickle.loads(pickle.dumps(objects, protocol=pickle.HIGHEST_PROTOCOL)))


def bridge_in_batches(table):
    """Batches of BATCH rows, each list released before the next."""
    for batch in moxen_arrow.iter_batches(table, moxen.Candle):
        del batch


def replay_in_batches(columns):
    """The same candles made through the C interface from C arrays."""
    import moxen_replay
    n = len(columns["open"])
    for start in range(0, n, BATCH):
        part = {k: v[start:start + BATCH] for k, v in columns.items()}
        batch = moxen_replay.candles("CODE0USDT", moxen.TradeKind.Spot, moxen.CandleInterval.Hour1, 3_600_000,
                                     **part)
        del batch


def main():
    step = Steps(11)
    step(f"making {ROWS:,} candles as a table and as records")
    table = candle_table(ROWS).combine_chunks()
    candles = moxen_arrow.from_arrow(table, moxen.Candle)
    batched = pa.Table.from_batches(table.to_batches(max_chunksize=BATCH))
    rows = []

    def row(label, ours, theirs, goal=None, unit_rows=ROWS):
        ratio = ours / theirs if theirs else None
        verdict = "" if goal is None else ("PASS" if ratio is not None and ratio <= goal else "FAIL")
        rows.append((label, ours / unit_rows * 1e9, theirs / unit_rows * 1e9 if theirs else None, ratio,
                     f"<= {goal}x" if goal else "reported", verdict))

    step(f"out, the bridge (best of {RUNS})")
    out_bridge = best(lambda: pa.table(moxen_arrow.to_arrow(candles, moxen.Candle)))
    step("out, the Python way (once)")
    out_python = best(lambda: python_out(candles), runs=1)
    row("out: records to pa.table", out_bridge, out_python, 0.05)

    kernel = []
    step(f"in, the bridge (best of {RUNS})")
    in_bridge = best(lambda: moxen_arrow.from_arrow(table, moxen.Candle), kernel=kernel)
    step("in, the Python way (once)")
    in_python = best(lambda: python_in(table), runs=1, kernel=kernel)
    row("in: pa.table to Candles", in_bridge, in_python, 0.1)
    row("  of which in the kernel (faulting in pages)", kernel[0], kernel[1])
    row("  of which outside the kernel", in_bridge - kernel[0], in_python - kernel[1])

    step(f"in, batches of {BATCH} (best of {RUNS})")
    batches_bridge = best(lambda: bridge_in_batches(batched))
    try:
        # The example producer's own columns, hourly; it imports moxen_replay.
        sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples", "producer"))
        from bench import columns as producer_columns
        step(f"in, the C interface from C arrays (best of {RUNS})")
        columns = producer_columns(ROWS, step_ms=3_600_000)
        batches_c = best(lambda: replay_in_batches(columns))
    except ImportError:
        step("in, the C interface from C arrays: skipped, no moxen_replay (examples/producer/run)")
        batches_c = None
    row("in, batches of 65536 vs C interface", batches_bridge, batches_c, 1.5)

    step(f"across processes, Arrow IPC (best of {RUNS})")
    ipc = best(lambda: ipc_way(candles))
    step("across processes, pickled tuples (once)")
    pickled = best(lambda: pickle_way(candles), runs=1)
    row("across processes: Arrow IPC vs pickled tuples", ipc, pickled, 0.05)

    moxen_arrow.enable_pickling()
    step(f"pickle round trip of the records (best of {RUNS})")
    records_pickle = best(lambda: pickle.loads(pickle.dumps(candles, protocol=pickle.HIGHEST_PROTOCOL)))
    row("pickle round trip (opt-in) vs pickled tuples", records_pickle, pickled, 0.2)
    step(f"the pickler alone, same shape (best of {RUNS})")
    row("  the pickler alone, same shape, vs pickled tuples", pickler_floor(candles), pickled)

    print(f"CPython {sys.version.split()[0]}, {ROWS:,} Candles over 10 codes, best of {RUNS} "
          f"(the Python ways once); ns a row")
    print(f"{'job':48} {'bridge':>8} {'other':>8} {'ratio':>7}  goal")
    for label, ours, theirs, ratio, goal, verdict in rows:
        theirs_text = f"{theirs:8.1f}" if theirs is not None else f"{'-':>8}"
        ratio_text = f"{ratio:7.3f}" if ratio is not None else f"{'-':>7}"
        print(f"{label:48} {ours:8.1f} {theirs_text} {ratio_text}  {goal} {verdict}")


if __name__ == "__main__":
    main()
