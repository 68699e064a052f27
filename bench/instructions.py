"""Instructions per call of every job of run.py, counted by valgrind's
callgrind: a figure that other load on the machine cannot move.

    python bench/instructions.py [--jobs REGEX] [--json FILE] [--keep DIR]

Each variant's own timing function (the one run.py times) is run under
callgrind twice, with few and with many loops; the difference of the two
totals, divided by the extra calls, is the cost of one call, with the
interpreter's start-up and the setup cancelled out. Instruction counts do
not see cache misses, atomic operations or a slow clock, so they complement
the timings of run.py and do not replace them.

--keep DIR keeps the callgrind profile of each long run (DIR/<job>.<variant>.out)
for `callgrind_annotate`; build the modules with symbols to read it.
"""

from __future__ import annotations

import argparse
import json
import os
import platform
import re
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import run  # noqa: E402

SHORT, LONG = 100, 5100


def child(job_name: str, key: str, loops: int) -> None:
    job = next(j for j in run.make_jobs() if j.name == job_name)
    time_func = run.make_time_func(getattr(job, key))
    time_func(loops)


def require_valgrind() -> None:
    if shutil.which("valgrind") is None:
        sys.exit("valgrind is not installed")


def callgrind_total(script: str, args: list[str], what: str, out: str = os.devnull) -> int:
    """The instructions callgrind counts in `python script --child *args`
    (hash seed fixed), its profile written to `out`; exits naming `what`
    when the run fails. Shared by strategy_step.py."""
    env = dict(os.environ, PYTHONHASHSEED="0")
    cmd = ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}",
           sys.executable, os.path.abspath(script), "--child", *args]
    proc = subprocess.run(cmd, env=env, capture_output=True, text=True)
    if proc.returncode != 0:
        sys.exit(f"callgrind failed for {what}:\n{proc.stderr[-2000:]}")
    match = re.search(r"Collected : (\d+)", proc.stderr)
    if match is None:
        sys.exit(f"no instruction total from callgrind for {what}")
    return int(match.group(1))


def count(job: run.Job, key: str, loops: int, out: str) -> int:
    return callgrind_total(__file__, [job.name, key, str(loops)], f"{job.name} [{key}]", out)


def per_call(job: run.Job, key: str, keep: str | None) -> float:
    variant = getattr(job, key)
    calls = variant.calls_per_loop
    # A statement that loops over a feed makes thousands of calls: fewer
    # loops of it, about as many calls in all as the other jobs make.
    short, long = (SHORT, LONG) if variant.calls == 1 else (1, 1 + max(2, (LONG - SHORT) // variant.calls))
    base = count(job, key, short, os.devnull)
    out = os.devnull
    if keep:
        out = os.path.join(keep, re.sub(r"[^\w.-]+", "_", f"{job.name}.{key}") + ".out")
    total = count(job, key, long, out)
    return (total - base) / ((long - short) * calls)


def main() -> None:
    if len(sys.argv) == 5 and sys.argv[1] == "--child":
        child(sys.argv[2], sys.argv[3], int(sys.argv[4]))
        return
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--jobs", metavar="REGEX", help="only the jobs whose name matches REGEX")
    parser.add_argument("--json", metavar="FILE", help="save the counts and ratios to FILE")
    parser.add_argument("--keep", metavar="DIR", help="keep the callgrind profiles in DIR")
    args = parser.parse_args()
    require_valgrind()
    if args.keep:
        os.makedirs(args.keep, exist_ok=True)

    jobs = run.make_jobs()
    if args.jobs:
        jobs = [j for j in jobs if re.search(args.jobs, j.name)]
    rows = []
    for job in jobs:
        counts = {}
        for key in run.KEYS:
            if getattr(job, key) is not None:
                counts[key] = per_call(job, key, args.keep)
        rows.append((job, counts))
        print(f"{job.name}: " + ", ".join(f"{k} {v:.0f}" for k, v in counts.items()), flush=True)

    def ratio(counts, against):
        return counts["moxen"] / counts[against] if against in counts and counts[against] > 0 else None

    print()
    print(f"instructions per call on {platform.python_implementation()} {platform.python_version()} (callgrind)")
    header = (f"{'job':<30} {'moxen':>7} {'alt':>7} {'floor':>7} {'peer':>7} {'mx/alt':>7} {'mx/floor':>8} "
              f"{'mx/peer':>7} {'mx-floor':>8}")
    print(header)
    print("-" * len(header))
    nan = float("nan")
    for job, c in rows:
        ra, rf, rp = (ratio(c, k) for k in ("alt", "floor", "peer"))
        print(f"{job.name:<30} {c['moxen']:7.0f} {c.get('alt', 0):7.0f} {c.get('floor', 0):7.0f} {c.get('peer', 0):7.0f} "
              f"{ra if ra is not None else nan:7.3f} {rf if rf is not None else nan:8.3f} "
              f"{rp if rp is not None else nan:7.3f} {c['moxen'] - c.get('floor', 0):8.0f}")
    if args.json:
        with open(args.json, "w", encoding="utf-8") as out:
            json.dump({
                "python": platform.python_version(),
                "unit": "instructions per call",
                "jobs": [{"job": j.name, "counts": c, "ratio_alt": ratio(c, "alt"), "ratio_floor": ratio(c, "floor"),
                          "ratio_peer": ratio(c, "peer")}
                         for j, c in rows],
            }, out, indent=2)
            out.write("\n")


if __name__ == "__main__":
    main()
