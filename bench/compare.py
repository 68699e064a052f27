"""Two builds of moxen side by side: run.py with each interpreter in turn,
round after round, and every job's moxen figure of one against the other's.

    python bench/compare.py A_PYTHON B_PYTHON [--rounds N] [--limit X] [-- run.py options]

A_PYTHON and B_PYTHON are the interpreters of two environments that each
have moxen (the builds to compare), the floor extension and the benchmark
requirements installed. The rounds alternate A, B, A, B, ..., so a change of
load on a shared machine falls on both builds alike; each figure is the
minimum over all of that build's rounds. The table gives B / A per job and
marks the jobs where B is more than --limit times A (default 1.05).
"""

import argparse
import json
import pathlib
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("a", metavar="A_PYTHON")
    parser.add_argument("b", metavar="B_PYTHON")
    parser.add_argument("--rounds", type=int, default=2, help="runs of run.py per build (default 2)")
    parser.add_argument("--limit", type=float, default=1.05, help="largest B / A that passes (default 1.05)")
    argv = sys.argv[1:]
    run_args = argv[argv.index("--") + 1:] if "--" in argv else []
    args = parser.parse_args(argv[:argv.index("--")] if "--" in argv else argv)

    best: dict[str, dict[str, float]] = {"A": {}, "B": {}}
    order: list[str] = []
    with tempfile.TemporaryDirectory() as tmp:
        for rnd in range(args.rounds):
            for side, python in (("A", args.a), ("B", args.b)):
                out = pathlib.Path(tmp) / f"{side}{rnd}.json"
                print(f"== round {rnd + 1}/{args.rounds}, {side}: {python}", flush=True)
                subprocess.run([python, str(HERE / "run.py"), "--quiet", "--json", str(out), *run_args],
                               check=True, stdout=subprocess.DEVNULL)
                for job in json.loads(out.read_text(encoding="utf-8"))["jobs"]:
                    result = job["results"].get("moxen")
                    if result is None:
                        continue
                    name = job["job"]
                    if name not in order:
                        order.append(name)
                    best[side][name] = min(best[side].get(name, float("inf")), result["min"])

    print(f"\n{'job':<30}{'A ns':>8}{'B ns':>8}{'B/A':>8}")
    failed = []
    for name in order:
        a, b = best["A"].get(name), best["B"].get(name)
        if a is None or b is None:
            continue
        verdict = "" if b / a <= args.limit else f"  over {args.limit}"
        if verdict:
            failed.append(name)
        print(f"{name:<30}{a:8.1f}{b:8.1f}{b / a:8.3f}{verdict}")
    print(f"A: {args.a}\nB: {args.b}\nminimum over {args.rounds} alternating runs of run.py per build")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
