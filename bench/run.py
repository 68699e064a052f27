"""Benchmarks of moxen against the code a user would otherwise write, and
against a floor: the same calling convention and the same kind of result,
with no work in between (see floor/ and README.md).

    python bench/run.py [--fast] [--json out.json] [--charts DIR] [--jobs REGEX]
                        [--rounds N] [--stat min|median|mean] [pyperf options]

Every job is measured three times in one run, one right after the other:
moxen, the alternative and the floor. Each variant runs the same statements
on the same fixed inputs, with the callable and the inputs bound to local
names in the setup, so that the three loops differ only in what they call.
Statements are repeated DUPLICATE times inside the timed loop, and each
figure is the time of one call in nanoseconds: by default the minimum over
all values, since other load on the machine only ever adds time (--stat).

The worker processes of each variant are split into rounds (--rounds); each
round goes through all jobs, so a change of machine load during the run
touches moxen, the alternative and the floor alike.

pyperf spawns worker processes that re-run this file; every setup is a
self-contained string, so workers need nothing from the parent.

The parent writes a line to stderr as each job of a round finishes
(progress.py). Results go to a JSON file (--json), from which report.py
makes the table and charts.py the charts (--charts draws them at the end of
the run too).
"""

from __future__ import annotations

import importlib.metadata
import itertools
import json
import os
import pathlib
import platform
import re
import statistics
import sys
import time
from dataclasses import dataclass, field

import pyperf

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import feed  # noqa: E402
import report  # noqa: E402
from progress import Progress  # noqa: E402

# Statements per loop iteration = inputs x DUPLICATE.
DUPLICATE = 16


@dataclass
class Variant:
    setup: str
    stmts: tuple[str, ...]
    # Calls each statement makes: 1, or the length of the feed a statement
    # loops over.
    calls: int = 1

    @property
    def calls_per_loop(self) -> int:
        return len(self.stmts) * self.calls * DUPLICATE


@dataclass
class Job:
    name: str
    moxen: Variant
    alt: Variant | None
    floor: Variant | None
    alt_label: str
    # (against, limit): moxen / against <= limit, against "alt", "floor" or "peer".
    goals: tuple[tuple[str, float], ...] = ()
    note: str = ""
    # The chart and table section of the job (report.GROUPS, which also
    # gives its unit); empty: placed by its name (report.NAME_GROUPS).
    group: str = ""
    # A compiled library a user might pick for speed, doing the same job
    # into its own type (PEER names it and its version goes into the results).
    peer: Variant | None = None
    peer_label: str = ""
    # Whether the floor does none of the job's work (a function's floor), so
    # that no implementation can be faster (report.out_of_reach); not so for
    # the enumeration jobs, whose floor is a reference type with slots of
    # its own.
    floor_bounds: bool = True
    results: dict = field(default_factory=dict)


KEYS = ("moxen", "alt", "floor", "peer")


# ---- fixed inputs ---------------------------------------------------------

Z_TEXTS = ("2024-01-02T03:04:05Z", "2024-01-02T03:04:05.123456Z")
OFFSET_TEXTS = (
    "2024-01-02T03:04:05.123+08:00",
    "2024-01-02T03:04:05.123456+08:00",
    "2024-01-02T03:04:05.123-05:30",
    "2024-01-02T03:04:05.123456-05:30",
)
TIMESTAMPS = (1704164645123, 1719791999000)
PRICES = (12345.6789, 67.891234)

DT_SETUP = """\
from datetime import datetime, time, timezone
utc = timezone.utc
d0 = datetime(2024, 1, 2, 3, 4, 5, tzinfo=utc)
d1 = datetime(2024, 1, 2, 3, 4, 5, 123456, tzinfo=utc)
d2 = datetime(2024, 6, 30, 23, 59, 59, 120000, tzinfo=utc)
"""
DATETIMES = ("d0", "d1", "d2")

INTENUM_SETUP = """\
import enum
class OrderStatus(enum.IntEnum):
    Created = 0
    Submitted = 1
    PartialFilled = 2
    Filled = 3
    Canceled = 4
    Rejected = 5
"""

ORDER_FIELDS = ("order-0001", 0, 0, 0, "BTCUSDT", 3, 0.5, 12345.67, 0.25, 12345.6, 0.01)
ORDER_TIME = "2024-01-02T03:04:05.123456Z"


def bind_inputs(name: str, values) -> str:
    return "".join(f"{name}{i} = {v!r}\n" for i, v in enumerate(values))


def calls(template: str, name: str, count: int) -> tuple[str, ...]:
    return tuple(template.format(f"{name}{i}") for i in range(count))


def make_jobs() -> list[Job]:
    jobs: list[Job] = []

    # ---- enumerations ----
    moxen_enum = "import moxen\nm = moxen.OrderStatus.Filled\no0 = moxen.OrderStatus.Filled\no1 = moxen.OrderStatus.Canceled\n"
    int_enum = INTENUM_SETUP + "m = OrderStatus.Filled\no0 = OrderStatus.Filled\no1 = OrderStatus.Canceled\n"
    floor_enum = "import moxen_bench_floor as fl\nm = fl.make_enum(3)\no0 = fl.make_enum(3)\no1 = fl.make_enum(4)\n"
    for name, stmts, goals, prelude in (
        ("enum == int", ("m == 3", "m == 5"), (("alt", 1.15),), ""),
        ("enum == member", ("m == o0", "m == o1"), (("alt", 1.15),), ""),
        ("repr(enum)", ("rp(m)",), (), "rp = repr\n"),
        ("int(enum)", ("it(m)",), (), "it = int\n"),
    ):
        jobs.append(Job(
            name,
            Variant(moxen_enum + prelude, stmts),
            Variant(int_enum + prelude, stmts),
            Variant(floor_enum + prelude, stmts),
            alt_label="the same on an enum.IntEnum member",
            goals=goals,
            floor_bounds=False,
            note="" if goals else "reported only",
        ))

    # ---- functions ----
    def fn(module: str, attr: str) -> str:
        return f"import {module}\nf = {module}.{attr}\n"

    ts = bind_inputs("ts", TIMESTAMPS)
    jobs.append(Job(
        "ms_to_date(ts)",
        Variant(fn("moxen", "ms_to_date") + ts, calls("f({})", "ts", len(TIMESTAMPS))),
        Variant("from datetime import datetime, timezone\nutc = timezone.utc\nf = datetime.fromtimestamp\n" + ts,
                calls("f({} / 1000, tz=utc)", "ts", len(TIMESTAMPS))),
        Variant(fn("moxen_bench_floor", "ms_to_date") + ts, calls("f({})", "ts", len(TIMESTAMPS))),
        alt_label="datetime.fromtimestamp(ts / 1000, tz=timezone.utc)",
        goals=(("alt", 0.15), ("floor", 1.3)),
    ))

    dt_calls = tuple(f"f({d})" for d in DATETIMES)
    jobs.append(Job(
        "truncate_to_day(d)",
        Variant(DT_SETUP + fn("moxen", "truncate_to_day"), dt_calls),
        Variant(DT_SETUP + "f = datetime.combine\n", tuple(f"f({d}.date(), time(), utc)" for d in DATETIMES)),
        Variant(DT_SETUP + fn("moxen_bench_floor", "truncate_to_day"), dt_calls),
        alt_label="datetime.combine(d.date(), time(), timezone.utc)",
        goals=(("alt", 0.5),),
    ))

    jobs.append(Job(
        "now_ms()",
        Variant(fn("moxen", "now_ms"), ("f()",)),
        Variant("from time import time_ns as f\n", ("f() // 1_000_000",)),
        Variant(fn("moxen_bench_floor", "now_ms"), ("f()",)),
        alt_label="time.time_ns() // 1_000_000",
        goals=(("alt", 0.7),),
    ))

    jobs.append(Job(
        "now_date()",
        Variant(fn("moxen", "now_date"), ("f()",)),
        Variant("from datetime import datetime, timezone\nutc = timezone.utc\nf = datetime.now\n", ("f(utc)",)),
        Variant(fn("moxen_bench_floor", "now_date"), ("f()",)),
        alt_label="datetime.now(timezone.utc)",
        goals=(("alt", 0.4),),
    ))

    px = bind_inputs("x", PRICES)
    jobs.append(Job(
        "safe_float(x, 2)",
        Variant(fn("moxen", "safe_float") + px, calls("f({}, 2)", "x", len(PRICES))),
        Variant("f = round\n" + px, calls("f({}, 2)", "x", len(PRICES))),
        Variant(fn("moxen_bench_floor", "safe_float") + px, calls("f({}, 2)", "x", len(PRICES))),
        alt_label="round(x, 2)",
        goals=(("alt", 0.25),),
    ))

    # The peer reads a text into its own types: whenever.Instant (the UTC
    # instant) or, to keep the offset, whenever.OffsetDateTime; moxen always
    # builds a standard datetime in UTC.
    instant_parse = "import whenever\nf = whenever.Instant.parse_iso\n"
    offset_parse = "import whenever\nf = whenever.OffsetDateTime.parse_iso\n"

    zs = bind_inputs("s", Z_TEXTS)
    jobs.append(Job(
        "str_to_date(...Z)",
        Variant(fn("moxen", "str_to_date") + zs, calls("f({})", "s", len(Z_TEXTS))),
        Variant(fn("ciso8601", "parse_rfc3339") + zs, calls("f({})", "s", len(Z_TEXTS))),
        Variant(fn("moxen_bench_floor", "str_to_date") + zs, calls("f({})", "s", len(Z_TEXTS))),
        alt_label="ciso8601.parse_rfc3339(s)",
        goals=(("floor", 1.15), ("alt", 0.9), ("peer", 1.0)),
        peer=Variant(instant_parse + zs, calls("f({})", "s", len(Z_TEXTS))),
        peer_label="whenever.Instant.parse_iso(s)",
    ))

    os_ = bind_inputs("s", OFFSET_TEXTS)
    jobs.append(Job(
        "str_to_date(...+hh:mm)",
        Variant(fn("moxen", "str_to_date") + os_, calls("f({})", "s", len(OFFSET_TEXTS))),
        Variant(fn("ciso8601", "parse_rfc3339") + "from datetime import timezone\nutc = timezone.utc\n" + os_,
                calls("f({}).astimezone(utc)", "s", len(OFFSET_TEXTS))),
        Variant(fn("moxen_bench_floor", "str_to_date") + os_, calls("f({})", "s", len(OFFSET_TEXTS))),
        alt_label="ciso8601.parse_rfc3339(s).astimezone(timezone.utc)",
        goals=(("alt", 0.2), ("peer", 1.0)),
        peer=Variant(offset_parse + os_, calls("f({})", "s", len(OFFSET_TEXTS))),
        peer_label="whenever.OffsetDateTime.parse_iso(s)",
    ))

    # 4,096 texts of a feed (feed.py), read in turn: no branch of the reader
    # learns the next text from the last.
    def feed_variant(kind: str, setup: str, stmt: str = "f(s)") -> Variant:
        return Variant(f"from feed import texts\nT = texts({kind!r})\n" + setup,
                       (f"for s in T: {stmt}",), calls=feed.COUNT)

    for kind, goal in (("mixed", 1.25), ("Z", 1.15)):
        jobs.append(Job(
            f"str_to_date(feed, {kind})",
            feed_variant(kind, fn("moxen", "str_to_date")),
            feed_variant(kind, fn("ciso8601", "parse_rfc3339") + "from datetime import timezone\nutc = timezone.utc\n",
                 "f(s).astimezone(utc)"),
            feed_variant(kind, fn("moxen_bench_floor", "str_to_date")),
            alt_label="ciso8601.parse_rfc3339(s).astimezone(timezone.utc)",
            goals=(("floor", goal), ("peer", 1.0)),
            peer=feed_variant(kind, instant_parse),
            peer_label="whenever.Instant.parse_iso(s)",
        ))

    instants = "".join(f"{d}i = whenever.Instant.from_utc({d}.year, {d}.month, {d}.day, {d}.hour, {d}.minute, "
                       f"{d}.second, nanosecond={d}.microsecond * 1000)\n" for d in DATETIMES)
    jobs.append(Job(
        "date_to_str(d)",
        Variant(DT_SETUP + fn("moxen", "date_to_str"), dt_calls),
        Variant(DT_SETUP, tuple(f"{d}.isoformat()" for d in DATETIMES)),
        Variant(DT_SETUP + fn("moxen_bench_floor", "date_to_str"), dt_calls),
        alt_label="d.isoformat()",
        goals=(("alt", 0.1), ("floor", 1.4), ("peer", 1.0)),
        peer=Variant(DT_SETUP + "import whenever\nf = whenever.Instant.format_iso\n" + instants,
                     tuple(f"f({d}i)" for d in DATETIMES)),
        peer_label="whenever.Instant.format_iso(i), i the same instant as its own type",
    ))

    # ---- record field reads ----
    # The floor's getters keep the contract of a read, the shared borrow
    # around it (two atomic operations, about 5 ns on this machine: a third
    # of a float read on CPython 3.15). The limit of 1.15 keeps the bound
    # on 3.10 where 1.5 times a floor without the borrow had it.
    moxen_record = (
        "import moxen_testing\n"
        f"r = moxen_testing.make_order(*{ORDER_FIELDS!r}, {ORDER_TIME!r})\n"
    )
    tuple_record = (
        INTENUM_SETUP
        + "import collections, datetime\n"
        + "Order = collections.namedtuple('Order', 'id kind type side code status volume price "
          "filled_volume filled_price fee create_time')\n"
        + f"_f = list({ORDER_FIELDS!r})\n_f[5] = OrderStatus(_f[5])\n"
        + "r = Order(*_f, datetime.datetime(2024, 1, 2, 3, 4, 5, 123456, tzinfo=datetime.timezone.utc))\n"
    )
    floor_record = "import moxen_bench_floor\nr = moxen_bench_floor.make_record(12345.67, 'BTCUSDT', 3)\n"
    for kind, attr in (("float", "price"), ("text", "code"), ("enumeration", "status"), ("date-time", "create_time")):
        stmts = (f"r.{attr}",)
        jobs.append(Job(
            f"field {kind} .{attr}",
            Variant(moxen_record, stmts),
            Variant(tuple_record, stmts),
            Variant(floor_record, stmts),
            alt_label="the same field of a collections.namedtuple",
            goals=(("floor", 1.15),),
        ))

    # ---- making records ----
    floor_module = "import moxen_bench_floor as fl\n"
    jobs.append(Job(
        "make Candle, C interface",
        Variant(floor_module + "f = fl.make_candle_capi\n", ("f()",)),
        None,
        Variant(floor_module + "f = fl.make_candle_floor\n", ("f()",)),
        alt_label="none: the floor stores the same fields unchecked",
        goals=(("floor", 1.3),),
    ))
    # A hundred reads per call, in a C loop: the call from Python would
    # otherwise be most of what is measured. A record keeps its date-times as
    # the calendar fields Python reads (and the hour beside them), which a
    # native read turns back into seconds: twice the floor's plain copy.
    jobs.append(Job(
        "read Candle, C interface (x100)",
        Variant(floor_module + "f = fl.read_candle_capi\nc = fl.make_candle_capi()\n", ("f(c, 100)",)),
        None,
        Variant(floor_module + "f = fl.read_candle_floor\nc = fl.make_candle_floor()\n", ("f(c, 100)",)),
        alt_label="none: the floor checks the type and copies the same fields",
        goals=(("floor", 2.0),),
    ))
    # One step of a strategy over the same 100 one-minute candles, made three
    # ways (strategy_step.py: its candles and its step, which every variant
    # shares): the figure is the time of a whole pass of 100 candles.
    def step_variant(name: str) -> Variant:
        return Variant(f"import strategy_step as ss\ncs, args = ss.setup({name!r}, 100)\nf = ss.step\n",
                       ("f(cs, *args)",))

    jobs.append(Job(
        "strategy step (x100 candles)",
        step_variant("moxen"),
        step_variant("namedtuple"),
        step_variant("floor"),
        alt_label="a collections.namedtuple with enum.IntEnum members and the standard library",
        note="goal by instructions (strategy_step.py)",
        group="strategy step",
    ))
    candle_args = ("0, 'BTCUSDT', 0, '2024-01-02T03:04:00Z', '2024-01-02T03:05:00Z', "
                   "42000.5, 42100.25, 41950.0, 42050.75, 12.5, 525000.0, 321")
    jobs.append(Job(
        "make_candle from Python",
        Variant("import moxen_testing\nf = moxen_testing.make_candle\n", (f"f({candle_args})",)),
        Variant("import collections\nf = collections.namedtuple('Candle', 'kind code interval open_time "
                "close_time open high low close volume amount trades')\n", (f"f({candle_args})",)),
        None,
        alt_label="a 12-field collections.namedtuple",
        note="reported only",
    ))

    return jobs


# ---- running ----------------------------------------------------------------

TEMPLATE = """\
def inner(_loops, _timer=_timer, _repeat=_repeat):
{setup}
    _it = _repeat(None, _loops)
    _t0 = _timer()
    for _ in _it:
{body}
    _t1 = _timer()
    return _t1 - _t0
"""


def make_time_func(variant: Variant):
    """The timing function of one variant: its setup runs once per sample,
    outside the timed loop; the loop body is the statements DUPLICATE times,
    every name in them a local of the function."""
    def indent(text: str, n: int) -> str:
        return "\n".join(" " * n + line for line in text.splitlines())

    body = "\n".join(indent(s, 8) for s in variant.stmts * DUPLICATE)
    src = TEMPLATE.format(setup=indent(variant.setup, 4), body=body)
    namespace = {"_timer": time.perf_counter, "_repeat": itertools.repeat}
    exec(compile(src, "<bench>", "exec"), namespace)
    inner = namespace["inner"]
    inner(1)  # fail early, in the parent too, if a setup or statement is broken
    return inner


def skipped(loops):
    raise AssertionError("a worker ran a benchmark it was not given")


def add_cmdline_args(cmd, args):
    # A worker must make the same sequence of benchmarks as its parent.
    if args.jobs:
        cmd.extend(("--jobs", args.jobs))
    cmd.extend(("--rounds", str(args.rounds)))


def bench_name(job: Job, variant: str) -> str:
    return f"{job.name} [{variant}]"


def summarize(values: list[float], loops: int) -> dict:
    ns = [v * 1e9 for v in values]
    return {
        "median": statistics.median(ns),
        "min": min(ns),
        "mean": statistics.fmean(ns),
        "stdev": statistics.stdev(ns) if len(ns) > 1 else 0.0,
        "loops": loops,
        "values": ns,
    }


STAT = "min"


def ratio(job: Job, against: str) -> float | None:
    return report.ratio(job.results, against, STAT)


def verdict(job: Job) -> tuple[str, str]:
    return report.verdict(job.goals, job.results, STAT, job.note, job.floor_bounds)


def machine() -> str:
    """The processor and its count of cores, for the table's readers and the
    charts' caption."""
    model = platform.processor() or platform.machine()
    try:
        with open("/proc/cpuinfo", encoding="utf-8") as f:
            for line in f:
                if line.startswith("model name"):
                    model = " ".join(line.split(":", 1)[1].split())
                    break
    except OSError:
        pass
    return f"{platform.system()} {platform.machine()}, {model}, {os.cpu_count()} cores"


def version_of(distribution: str) -> str | None:
    try:
        return importlib.metadata.version(distribution)
    except importlib.metadata.PackageNotFoundError:
        return None


# The peer library of the jobs that have one (Job.peer).
PEER = "whenever"


def results_doc(jobs: list[Job], stat: str) -> dict:
    """Everything the run found, as saved by --json and read by report.py
    and charts.py."""
    doc = {
        "python": platform.python_version(),
        "implementation": platform.python_implementation(),
        "platform": platform.platform(),
        "machine": machine(),
        "moxen": version_of("moxen"),
        "peer": {"name": PEER, "version": version_of(PEER),
                 "note": f"moxen builds a standard datetime, {PEER} its own type"}
        if any(job.peer for job in jobs) else None,
        "pyperf": pyperf.__version__,
        "statistic": stat,
        "note": "every statistic and every value is kept under results; ratios use the statistic above",
        "duplicate": DUPLICATE,
        "jobs": [],
    }
    for job in jobs:
        goal, status = verdict(job)
        group = report.group_of(job.name, job.group)
        doc["jobs"].append({
            "job": job.name,
            "group": group,
            "unit": report.unit_of(group),
            "alternative": job.alt_label,
            "peer": job.peer_label or None,
            "statements": {k: list(getattr(job, k).stmts) for k in KEYS if getattr(job, k)},
            "calls_per_statement": {k: getattr(job, k).calls for k in KEYS if getattr(job, k)},
            "setups": {k: getattr(job, k).setup for k in KEYS if getattr(job, k)},
            "results": job.results,
            "ratio_alt": ratio(job, "alt"),
            "ratio_floor": ratio(job, "floor"),
            "ratio_peer": ratio(job, "peer"),
            "goals": [{"against": a, "limit": l, "ratio": ratio(job, a),
                       "out_of_reach": report.out_of_reach(a, l, job.results, STAT, job.floor_bounds) is not None} for a, l in job.goals],
            "goal": goal,
            "status": status or None,
        })
    return doc


def save_json(path: str, doc: dict) -> None:
    with open(path, "w", encoding="utf-8") as out:
        json.dump(doc, out, indent=2, ensure_ascii=False)
        out.write("\n")


def main() -> None:
    # Short samples: on a shared machine a sample is less often interrupted.
    runner = pyperf.Runner(min_time=0.05, add_cmdline_args=add_cmdline_args)
    runner.argparser.add_argument("--json", metavar="FILE", help="save every result and ratio to FILE")
    runner.argparser.add_argument(
        "--charts", metavar="DIR",
        help="draw the results as SVG charts into DIR, named after the --json file (needs matplotlib)")
    runner.argparser.add_argument("--jobs", metavar="REGEX", help="run only the jobs whose name matches REGEX")
    runner.argparser.add_argument(
        "--rounds", type=int, default=4,
        help="split each variant's worker processes into this many rounds, every round going through all "
             "jobs, so that a change of machine load touches moxen, alternative and floor alike (default 4)")
    runner.argparser.add_argument(
        "--stat", choices=("min", "median", "mean"), default="min",
        help="statistic of the values shown in the table and used in the ratios (default min: other "
             "load on the machine only ever adds time)")
    args = runner.parse_args()
    master = not args.worker
    global STAT
    STAT = args.stat

    jobs = make_jobs()
    if args.jobs:
        pattern = re.compile(args.jobs)
        jobs = [j for j in jobs if pattern.search(j.name)]
    if not jobs:
        sys.exit("no job matches --jobs")
    if master and args.charts:
        import charts  # noqa: F401  (fail now rather than after the run when matplotlib is missing)

    rounds = max(1, args.rounds)
    user_loops = args.loops
    if master:
        args.processes = max(1, -(-args.processes // rounds))
    loops: dict[tuple[str, str], int] = {}
    time_funcs: dict[tuple[str, str], object] = {}
    values: dict[tuple[str, str], list[float]] = {}

    progress = Progress((job.name for job in jobs), rounds) if master else None
    task = 0  # pyperf's index of the benchmark; a worker runs only --worker-task
    for rnd in range(rounds):
        for job in jobs:
            started = time.monotonic()
            for key in KEYS:
                variant = getattr(job, key)
                if variant is None:
                    continue
                ident = (job.name, key)
                wanted = master or args.worker_task == task
                task += 1
                if ident not in time_funcs and wanted:
                    time_funcs[ident] = make_time_func(variant)
                if master:
                    # The first round calibrates the loops, the later ones reuse them.
                    args.loops = user_loops or loops.get(ident, 0)
                bench = runner.bench_time_func(
                    f"{bench_name(job, key)} #{rnd + 1}",
                    time_funcs.get(ident, skipped),
                    inner_loops=variant.calls_per_loop,
                    metadata={"setup": "; ".join(variant.setup.splitlines()), "stmt": "; ".join(variant.stmts),
                              "duplicate": DUPLICATE},
                )
                if bench is not None and master:
                    loops[ident] = bench.get_loops()
                    values.setdefault(ident, []).extend(bench.get_values())
            if progress:
                progress.job_done(rnd, job.name, time.monotonic() - started)

    if not master:
        return
    for job in jobs:
        for key in KEYS:
            if (job.name, key) in values:
                job.results[key] = summarize(values[(job.name, key)], loops[(job.name, key)])
    doc = results_doc(jobs, args.stat)
    print()
    print(report.table(doc))
    print(report.alternatives(doc), end="")
    print("floor: moxen_bench_floor, same calling convention and result kind from fixed values (bench/floor)")
    if args.json:
        save_json(args.json, doc)
        print(f"results saved to {args.json}")
    if args.charts:
        import charts

        if args.json:
            stem = pathlib.Path(args.json).stem
        else:
            stem = f"{doc['implementation'].lower()}-{sys.version_info[0]}.{sys.version_info[1]}"
        for path in charts.render(doc, args.charts, stem):
            print(f"chart {path}")


if __name__ == "__main__":
    main()
