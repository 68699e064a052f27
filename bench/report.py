"""The benchmark results as text: groups of jobs, the table that run.py prints
and the README shows, and the README's copy of that table kept in step with
its results file.

    python bench/report.py RESULTS.json                     # print the table
    python bench/report.py RESULTS.json --readme README.md  # rewrite the README's copy

Plain Python: reading a results file needs neither pyperf nor matplotlib.
The charts are charts.py's, which reads the file through this module.

A results file (run.py --json) has, for every job, its group and unit, the
figures of each variant (moxen, alt, floor) under "results", the ratios and
the goal with its verdict. The table and the charts are both made from that
file alone, so a figure in the README and the same figure in a chart come
from one place.
"""

from __future__ import annotations

import argparse
import json
import pathlib
import re
from dataclasses import dataclass

VARIANTS = ("moxen", "alt", "floor", "peer")


def has_peer(doc: dict) -> bool:
    """Whether any job of the file was run against a peer library (older
    files have none, and their table keeps its columns)."""
    return any(job.get("results", {}).get("peer") for job in doc["jobs"])


def peer_note(doc: dict) -> str:
    """The peer library, its version and what it builds, for the table and the charts."""
    peer = doc.get("peer") or {}
    if not peer or not has_peer(doc):
        return ""
    return f"peer: {peer['name']} {peer.get('version') or '?'} ({peer['note']})"


def ratio(results: dict, against: str, stat: str) -> float | None:
    """moxen's figure over variant `against`'s, or None when either is missing."""
    mine, other = results.get("moxen"), results.get(against)
    if not mine or not other:
        return None
    return mine[stat] / other[stat]


def out_of_reach(against: str, limit: float, results: dict, stat: str, floor_bounds: bool = True) -> float | None:
    """The floor's own ratio to the alternative, when a goal against the
    alternative is below it and the floor does none of the job's work
    (`floor_bounds`): no implementation, however fast, can meet such a goal.
    (CPython 3.15's datetime.fromtimestamp is twice as fast as 3.10's, which
    puts the floor of ms_to_date above the goal set on 3.10.) None for any
    other goal."""
    if not floor_bounds or against != "alt" or not results.get("floor") or not results.get("alt"):
        return None
    floor = results["floor"][stat] / results["alt"][stat]
    return floor if floor > limit else None


def verdict(goals, results: dict, stat: str, note: str = "", floor_bounds: bool = True) -> tuple[str, str]:
    """A job's goals ((against, limit) pairs: moxen / against <= limit) as
    the table shows them, and PASS or FAIL from its results. A goal out of
    reach (out_of_reach) is shown with the floor's ratio and decides
    nothing; the job's other goals decide it, and it fails if none is left."""
    if not goals:
        return (note or "-", "")
    parts, ok, decided = [], True, 0
    for against, limit in goals:
        floor = out_of_reach(against, limit, results, stat, floor_bounds)
        if floor is not None:
            parts.append(f"(<={limit:g}x {against}: floor at {floor:.3f})")
            continue
        parts.append(f"<={limit:g}x {against}")
        decided += 1
        r = ratio(results, against, stat)
        ok = ok and r is not None and r <= limit
    return (", ".join(parts), "PASS" if ok and decided else "FAIL")


@dataclass(frozen=True)
class Group:
    name: str
    unit: str


# The order of the charts and of the table's sections. A job names its group
# (Job.group in run.py) or is placed by its name below; a group missing here
# is shown after these, in ns per call.
GROUPS = (
    Group("text and time", "ns per call"),
    Group("records", "ns per call"),
    Group("enumerations", "ns per call"),
    Group("columns", "ns per row"),
    Group("strategy step", "ns per 100 candles"),
)
DEFAULT_UNIT = "ns per call"

# Jobs that do not name a group are placed by the first pattern their name
# matches.
NAME_GROUPS = (
    (r"^(enum ==|repr\(enum\)|int\(enum\))", "enumerations"),
    (r"^field |Candle|make_candle", "records"),
    (r"^(ms_to_date|truncate_to_day|now_ms|now_date|safe_float|str_to_date|date_to_str)\(", "text and time"),
)
OTHER = "other"


def group_of(job_name: str, group: str = "") -> str:
    if group:
        return group
    for pattern, name in NAME_GROUPS:
        if re.search(pattern, job_name):
            return name
    return OTHER


def unit_of(group: str) -> str:
    for g in GROUPS:
        if g.name == group:
            return g.unit
    return DEFAULT_UNIT


def load(path) -> dict:
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def grouped(doc: dict) -> list[tuple[Group, list[dict]]]:
    """The jobs of a results file by group, groups in GROUPS order and then
    in order of first appearance, jobs in the order they ran. The unit is
    the one the file gives its jobs, so a file keeps the meaning it was
    written with."""
    by_name: dict[str, list[dict]] = {}
    for job in doc["jobs"]:
        name = job.get("group") or group_of(job["job"])
        by_name.setdefault(name, []).append(job)
    order = [g.name for g in GROUPS if g.name in by_name]
    order += [name for name in by_name if name not in order]
    result = []
    for name in order:
        jobs = by_name[name]
        units = {job.get("unit") or doc.get("unit") or unit_of(name) for job in jobs}
        if len(units) != 1:
            raise ValueError(f"the jobs of group {name!r} are in different units: {sorted(units)}")
        result.append((Group(name, units.pop()), jobs))
    return result


def figure(job: dict, variant: str, stat: str) -> float | None:
    values = job.get("results", {}).get(variant)
    return values[stat] if values else None


def fmt(x, spec: str) -> str:
    return "-" if x is None else format(x, spec)


def title(doc: dict) -> str:
    target = "" if doc["python"].startswith("3.10.") else "   (goals are set for CPython 3.10)"
    return f"moxen benchmarks on {doc['implementation']} {doc['python']}, {doc['statistic']} of all values{target}"


def table(doc: dict) -> str:
    """The results as a fixed-width table: one section per group headed by
    its name and unit, then moxen, alternative and floor, the two ratios and
    the goal with its verdict for each job, and the count of goals met."""
    stat = doc["statistic"]
    peer = has_peer(doc)
    variants = VARIANTS if peer else VARIANTS[:3]
    ratios = ("alt", "floor", "peer") if peer else ("alt", "floor")
    header = ("job", *variants, *(f"mx/{r}" for r in ratios), "goal", "")
    sections = []
    for group, jobs in grouped(doc):
        rows = [(
            "  " + job["job"],
            *(fmt(figure(job, v, stat), ".1f") for v in variants),
            *(fmt(job.get(f"ratio_{r}"), ".3f") for r in ratios),
            job.get("goal") or "-",
            job.get("status") or "",
        ) for job in jobs]
        sections.append((f"{group.name}, {group.unit}", rows))
    all_rows = [header] + [r for _, rows in sections for r in rows]
    widths = [max(len(r[i]) for r in all_rows) for i in range(len(header))]
    align = ("<",) + (">",) * (len(variants) + len(ratios)) + ("<", "<")

    def line(cells) -> str:
        return "  ".join(f"{c:{a}{w}}" for c, a, w in zip(cells, align, widths)).rstrip()

    rule = "  ".join("-" * w for w in widths)
    out = [title(doc), rule, line(header), rule]
    for heading, rows in sections:
        out.append(heading)
        out.extend(line(r) for r in rows)
    out.append(rule)
    with_goals = [job for job in doc["jobs"] if job.get("goals")]
    passed = sum(1 for job in with_goals if job.get("status") == "PASS")
    out.append(f"{passed}/{len(with_goals)} goals met")
    if peer:
        out.append(peer_note(doc))
    return "\n".join(out) + "\n"


def alternatives(doc: dict) -> str:
    lines, seen = ["alternatives:"], set()
    for job in doc["jobs"]:
        if job["alternative"] not in seen:
            seen.add(job["alternative"])
            lines.append(f"  {job['job']:<26} {job['alternative']}")
    peers = [job for job in doc["jobs"] if job.get("peer") and job.get("results", {}).get("peer")]
    if peers:
        lines.append("peers:")
        lines.extend(f"  {job['job']:<26} {job['peer']}" for job in peers)
    return "\n".join(lines) + "\n"


# ---- the README's copy of the table ------------------------------------------

# The README marks its copy with a comment naming the results file (relative
# to the README), right above the fenced block that holds the table.
MARK = re.compile(r"<!-- benchmark table of (?P<path>\S+) -->\n```\n(?P<table>.*?)```\n", re.S)


def readme_tables(text: str) -> list[tuple[str, str]]:
    """(results file, table) for every marked table of a README."""
    return [(m["path"], m["table"]) for m in MARK.finditer(text)]


def with_table(text: str, results_path: str, doc: dict) -> str:
    """The README text with the table marked for results_path made anew from doc."""
    count = 0

    def replace(m: re.Match) -> str:
        nonlocal count
        if m["path"] != results_path:
            return m[0]
        count += 1
        return f"<!-- benchmark table of {results_path} -->\n```\n{table(doc)}```\n"

    text = MARK.sub(replace, text)
    if count == 0:
        raise ValueError(f"no table marked '<!-- benchmark table of {results_path} -->' in the README")
    return text


def main(argv=None) -> None:
    parser = argparse.ArgumentParser(description="The table of a benchmark results file (run.py --json).")
    parser.add_argument("results", type=pathlib.Path)
    parser.add_argument("--readme", type=pathlib.Path,
                        help="rewrite the table this README marks for RESULTS")
    args = parser.parse_args(argv)
    doc = load(args.results)
    print(table(doc), end="")
    if args.readme:
        relative = pathlib.Path(args.results).resolve().relative_to(args.readme.resolve().parent).as_posix()
        text = args.readme.read_text(encoding="utf-8")
        args.readme.write_text(with_table(text, relative, doc), encoding="utf-8")
        print(f"table of {relative} written into {args.readme}")


if __name__ == "__main__":
    main()
