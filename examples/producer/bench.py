"""Time to make a million candles with moxen_replay, best of a few runs.

    python examples/producer/bench.py [rows]

For scale it also times list(zip(...)) over the same columns: a million
8-tuples of Python numbers, the least a Python-side reader of the columns
would build.
"""

import array
import gc
import sys
import time

import moxen
import moxen_replay

ROWS = int(sys.argv[1]) if __name__ == "__main__" and len(sys.argv) > 1 else 1_000_000
RUNS = 5


def columns(n, step_ms=60_000):
    """n candles' columns from 2024-01-01, one every step_ms, as C arrays."""
    start = 1_704_067_200_000
    times = array.array("q", range(start, start + n * step_ms, step_ms))
    prices = array.array("d", (100.0 + (i % 977) * 0.01 for i in range(n)))
    return dict(open_time=times, open=prices, high=prices, low=prices, close=prices,
                volume=prices, amount=prices, trades=array.array("q", range(n)))


def best(make):
    times = []
    for _ in range(RUNS):
        gc.collect()
        t = time.perf_counter()
        result = make()
        times.append(time.perf_counter() - t)
        del result
    return min(times)


def main():
    cols = columns(ROWS)
    replay = best(lambda: moxen_replay.candles("BTCUSDT", moxen.TradeKind.Spot, moxen.CandleInterval.Min1,
                                               60_000, **cols))
    tuples = best(lambda: list(zip(*cols.values())))
    print(f"{sys.version.split()[0]}: {ROWS} rows, best of {RUNS}")
    print(f"  moxen_replay.candles  {replay * 1e3:8.1f} ms  {replay / ROWS * 1e9:6.1f} ns a candle")
    print(f"  list(zip(columns))    {tuples * 1e3:8.1f} ms  {tuples / ROWS * 1e9:6.1f} ns a row")


if __name__ == "__main__":
    main()
