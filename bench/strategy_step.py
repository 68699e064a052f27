"""One step of a strategy over many candles: the cost a user feels, against
the floor of the contract that moxen's records keep.

    python bench/strategy_step.py [--candles N] [--rounds R] [--json FILE]
                                  [--instructions] [--fields] [--only VARIANT ...]

The step, the same code for every variant:

    for each candle:
        if candle.interval == Min1:
            day = truncate_to_day(candle.open_time), counted when it changes
            value += safe_float(candle.close, 2) * candle.volume
        every 50th candle: date_to_str(candle.close_time)

run over candles made three ways:

- moxen: moxen.Candle records (made by moxen_testing), moxen's
  CandleInterval.Min1 and moxen's functions;
- floor: StepCandle records of moxen_bench_floor, the cheapest record that
  keeps the same contract (a static type, the twelve fields as getset
  descriptors, the same atomic shared borrow around every read, a new object
  on every read, date-times stored as the fields their datetime is built
  from), with the floor's functions, which build the same kind of result from
  fixed values, each the cheapest way (the day's datetime filled in place,
  a small int's digits read directly);
- namedtuple: a collections.namedtuple with enum.IntEnum members and the
  standard library (datetime.combine for the day, round, isoformat).

Timings: the variants take turns, round after round (--rounds), each round
one pass of every variant over its candles, so that a change of load on the
machine falls on all of them; the figure is the median over the rounds of
the nanoseconds per candle. Instructions (--instructions): valgrind's
callgrind counts a child process that makes the candles and runs the step
once, and one that runs it three times; the difference over the extra
candles is the count per candle, with start-up and making cancelled out.
Field reads (--fields): the same for one field of each kind (float, int,
text, enumeration, date-time) read alone, a few times and many times, so
that a change in one getter shows by itself.
"""

from __future__ import annotations

import argparse
import gc
import json
import platform
import statistics
import sys
import time

VARIANTS = ("moxen", "floor", "namedtuple")
EVERY = 50  # date_to_str on every 50th candle


def step(candles, min1, truncate_to_day, safe_float, date_to_str):
    """The number of days and the traded value. Days are told apart by
    comparing each candle's day with the last one (datetimes in the same
    zone compare by their fields), not by hashing them, which would ask the
    zone for its offset on every candle and measure that instead."""
    days = 0
    current = None
    value = 0.0
    i = 0
    for c in candles:
        if c.interval == min1:
            day = truncate_to_day(c.open_time)
            if day != current:
                current = day
                days += 1
            value += safe_float(c.close, 2) * c.volume
        if i % EVERY == 0:
            date_to_str(c.close_time)
        i += 1
    return days, value


def candle_fields(n: int):
    """n one-minute candles from 2024-01-02, as (kind, code, interval,
    open_time, close_time, open, high, low, close, volume, amount, trades)."""
    from datetime import datetime, timedelta, timezone

    start = datetime(2024, 1, 2, tzinfo=timezone.utc)
    minute = timedelta(minutes=1)
    for i in range(n):
        o = 42000.0 + (i % 997) * 0.25
        yield (0, "BTCUSDT", 0, start + i * minute, start + (i + 1) * minute,
               o, o + 12.5, o - 7.25, o + 1.125 + (i % 7) * 0.001, 1.5 + (i % 13) * 0.25,
               o * 12.5, 100 + i % 300)


def setup(variant: str, n: int):
    """The candles of `variant` and the arguments of step() after them."""
    if variant == "moxen":
        import moxen
        import moxen_testing

        make = moxen_testing.make_candle
        candles = [make(*f) for f in candle_fields(n)]
        return candles, (moxen.CandleInterval.Min1, moxen.truncate_to_day, moxen.safe_float, moxen.date_to_str)
    if variant == "floor":
        import moxen_bench_floor as fl

        make = fl.make_step_candle
        candles = [make(*f) for f in candle_fields(n)]
        return candles, (fl.make_step_enum(0), fl.step_truncate_to_day, fl.step_safe_float, fl.date_to_str)
    if variant == "namedtuple":
        import collections
        import enum
        from datetime import datetime, time as day_start, timezone

        class TradeKind(enum.IntEnum):
            Spot = 0
            Future = 1

        class CandleInterval(enum.IntEnum):
            Min1 = 0
            Min5 = 1
            Min15 = 2
            Hour1 = 3
            Day1 = 4

        Candle = collections.namedtuple(
            "Candle", "kind code interval open_time close_time open high low close volume amount trades")
        utc = timezone.utc
        midnight = day_start()
        combine = datetime.combine

        def truncate_to_day(d):
            return combine(d.date(), midnight, utc)

        candles = [Candle(TradeKind(f[0]), f[1], CandleInterval(f[2]), *f[3:]) for f in candle_fields(n)]
        return candles, (CandleInterval.Min1, truncate_to_day, round, datetime.isoformat)
    raise SystemExit(f"no variant {variant!r}")


# ---- timings ------------------------------------------------------------------

def time_rounds(variants, n: int, rounds: int) -> dict[str, list[float]]:
    prepared = {v: setup(v, n) for v in variants}
    for v, (candles, args) in prepared.items():  # every variant does the work
        assert step(candles[:EVERY * 2], *args)[0] == 1, v
    per_candle: dict[str, list[float]] = {v: [] for v in variants}
    gc.collect()
    gc.disable()
    try:
        for _ in range(rounds):
            for v in variants:
                candles, args = prepared[v]
                t0 = time.perf_counter_ns()
                step(candles, *args)
                per_candle[v].append((time.perf_counter_ns() - t0) / n)
    finally:
        gc.enable()
    return per_candle


# ---- instructions -----------------------------------------------------------

SHORT, LONG = 1, 3  # passes over the candles in the two runs


def child(variant: str, n: int, passes: int) -> None:
    candles, args = setup(variant, n)
    for _ in range(passes):
        step(candles, *args)


# One field of each kind, read alone: what the step's reads cost, kind by kind.
FIELD_KINDS = {"float": "close", "int": "trades", "text": "code", "enumeration": "interval", "date-time": "open_time"}
FIELD_READS = 20_000


def field_child(variant: str, attr: str, reads: int) -> None:
    candles, _ = setup(variant, 1)
    ns: dict = {}
    exec("def read(c, n):\n    for _ in range(n):\n" + f"        c.{attr}\n" * 8, ns)
    ns["read"](candles[0], reads // 8)


def field_instructions(variants) -> dict[str, dict[str, float]]:
    """Instructions per read of one field of each kind, the read's whole
    cost in the interpreter (attribute lookup, getter, the object's release,
    an eighth of a loop turn), from a run with few reads and one with many."""
    from instructions import callgrind_total, require_valgrind
    require_valgrind()
    out: dict[str, dict[str, float]] = {}
    for v in variants:
        out[v] = {}
        for kind, attr in FIELD_KINDS.items():
            few = callgrind_total(__file__, ["field", v, attr, "8"], v)
            many = callgrind_total(__file__, ["field", v, attr, str(8 + FIELD_READS)], v)
            out[v][kind] = (many - few) / FIELD_READS
        print(f"  {v}: " + ", ".join(f"{k} {c:.0f}" for k, c in out[v].items()), flush=True)
    return out


def instructions(variants, n: int) -> dict[str, float]:
    # instructions.py's runner; imported here, as it brings pyperf with run.py.
    from instructions import callgrind_total, require_valgrind
    require_valgrind()
    out = {}
    for v in variants:
        short = callgrind_total(__file__, [v, str(n), str(SHORT)], v)
        long = callgrind_total(__file__, [v, str(n), str(LONG)], v)
        out[v] = (long - short) / ((LONG - SHORT) * n)
        print(f"  {v}: {out[v]:.0f} instructions per candle", flush=True)
    return out


# ---- report -----------------------------------------------------------------

def main() -> None:
    if len(sys.argv) == 6 and sys.argv[1:3] == ["--child", "field"]:
        field_child(sys.argv[3], sys.argv[4], int(sys.argv[5]))
        return
    if len(sys.argv) == 5 and sys.argv[1] == "--child":
        child(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
        return
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--candles", type=int, default=200_000, help="candles per variant (default 200000)")
    parser.add_argument("--rounds", type=int, default=9, help="timed passes of every variant, interleaved (default 9)")
    parser.add_argument("--instructions", action="store_true",
                        help="also count instructions per candle with callgrind (several minutes)")
    parser.add_argument("--instruction-candles", type=int, default=10_000,
                        help="candles per variant under callgrind (default 10000)")
    parser.add_argument("--fields", action="store_true",
                        help="also count instructions per read of one field of each kind (callgrind)")
    parser.add_argument("--only", nargs="+", choices=VARIANTS, default=list(VARIANTS), help="variants to run")
    parser.add_argument("--json", metavar="FILE", help="save every value and ratio to FILE")
    args = parser.parse_args()
    variants = [v for v in VARIANTS if v in args.only]

    print(f"strategy step on {platform.python_implementation()} {platform.python_version()}: "
          f"{args.candles} candles, {args.rounds} interleaved rounds", flush=True)
    times = time_rounds(variants, args.candles, args.rounds)
    counts = {}
    if args.instructions:
        print(f"callgrind, {args.instruction_candles} candles per run:", flush=True)
        counts = instructions(variants, args.instruction_candles)
    fields = {}
    if args.fields:
        print(f"callgrind, instructions per field read ({FIELD_READS} reads):", flush=True)
        fields = field_instructions(variants)

    median = {v: statistics.median(t) for v, t in times.items()}
    print()
    print(f"{'variant':<12} {'ns/candle':>10} {'min':>8} {'max':>8} {'instr/candle':>13}")
    for v in variants:
        c = f"{counts[v]:13.0f}" if v in counts else f"{'-':>13}"
        print(f"{v:<12} {median[v]:10.1f} {min(times[v]):8.1f} {max(times[v]):8.1f} {c}")
    ratios = {}
    for a, b in (("moxen", "floor"), ("moxen", "namedtuple"), ("floor", "namedtuple")):
        if a in median and b in median:
            ratios[f"{a}/{b}"] = {
                "time_median": median[a] / median[b],
                "instructions": counts[a] / counts[b] if a in counts and b in counts else None,
            }
    print()
    for name, r in ratios.items():
        ins = f", instructions {r['instructions']:.3f}" if r["instructions"] is not None else ""
        print(f"{name:<22} time {r['time_median']:.3f}{ins}")
    if fields:
        print()
        print(f"{'field read':<12} " + " ".join(f"{v:>11}" for v in variants)
              + ("  moxen/floor" if "moxen" in fields and "floor" in fields else ""))
        for kind in FIELD_KINDS:
            row = f"{kind:<12} " + " ".join(f"{fields[v][kind]:11.0f}" for v in variants)
            if "moxen" in fields and "floor" in fields:
                row += f"  {fields['moxen'][kind] / fields['floor'][kind]:11.3f}"
            print(row)
    if "moxen/floor" in ratios and ratios["moxen/floor"]["instructions"] is not None:
        ok = ratios["moxen/floor"]["instructions"] <= 1.05
        print(f"goal: moxen <= 1.05x floor by instructions per candle: {'PASS' if ok else 'FAIL'}")
    if args.json:
        with open(args.json, "w", encoding="utf-8") as out:
            json.dump({
                "python": platform.python_version(),
                "implementation": platform.python_implementation(),
                "platform": platform.platform(),
                "candles": args.candles,
                "rounds": args.rounds,
                "unit": "ns per candle (times), instructions per candle (callgrind)",
                "times": times,
                "time_median": median,
                "instruction_candles": args.instruction_candles if counts else None,
                "instructions": counts or None,
                "field_reads": fields or None,
                "ratios": ratios,
                "goal": {"against": "floor", "measure": "instructions", "limit": 1.05},
            }, out, indent=2)
            out.write("\n")
        print(f"results saved to {args.json}")


if __name__ == "__main__":
    main()
