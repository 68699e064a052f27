"""The benchmark report: the README's table is the one its committed results
file makes, the charts drawn from a results file name every job of their
group, and a run's progress estimate adds up what is left. No benchmark runs
here: everything is made from fixed figures."""

import importlib.util
import os
import copy
import io
import pathlib
import sys
import xml.etree.ElementTree as ET

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "bench"))

import progress  # noqa: E402
import report  # noqa: E402

SVG = "{http://www.w3.org/2000/svg}"


def results(moxen=None, alt=None, floor=None):
    """Figures of the variants a job has; the median differs from the minimum."""
    return {variant: {"min": v, "median": v + 1.0, "mean": v + 2.0, "values": [v, v + 1.0, v + 3.0]}
            for variant, v in (("moxen", moxen), ("alt", alt), ("floor", floor)) if v is not None}


def job(name, figures, alternative, group=None, unit=None, ratios=(None, None), goal="reported only", status=None):
    entry = {"job": name, "alternative": alternative, "results": figures,
             "ratio_alt": ratios[0], "ratio_floor": ratios[1],
             "goals": [{"against": "alt", "limit": 1.0}] if status else [], "goal": goal, "status": status}
    if group:
        entry["group"] = group
    if unit:
        entry["unit"] = unit
    return entry


# Groups out of their display order, a group of another unit, jobs lacking
# a variant, one job placed by its name alone, one job whose name places it
# nowhere, and the median as the statistic shown.
RESULTS = {
    "python": "3.10.13",
    "implementation": "CPython",
    "platform": "Linux-6.1-x86_64-with-glibc2.36",
    "machine": "Linux x86_64, Test CPU, 2 cores",
    "moxen": "0.1.0",
    "pyperf": "2.10.0",
    "statistic": "median",
    "jobs": [
        job("enum == int", results(13.0, 12.5, 15.0), "the same on an enum.IntEnum member", "enumerations",
            "ns per call", (1.08, 0.875), "<=1.15x alt", "PASS"),
        job("candles to columns", results(4.0, 40.0), "a list of tuples", "columns", "ns per row", (0.122, None)),
        job("ms_to_date(ts)", results(26.0, 340.0, 30.0), "datetime.fromtimestamp(ts / 1000, tz=timezone.utc)",
            "text and time", "ns per call", (0.08, 0.871), "<=0.15x alt", "PASS"),
        job("field float .price", results(22.0, 12.0, 19.0), "the same field of a collections.namedtuple",
            ratios=(1.769, 1.15), goal="<=1.1x floor", status="FAIL"),
        job("make Candle, C interface", results(28.0, None, 22.0), "none: the floor stores the same fields unchecked",
            "records", "ns per call", (None, 1.261), "<=1.3x floor", "PASS"),
        job("something new", results(5.0, 6.0, 4.0), "by hand", ratios=(0.857, 1.5)),
    ],
}

TABLE = """\
moxen benchmarks on CPython 3.10.13, median of all values
--------------------------  -----  -----  -----  ------  --------  -------------  ----
job                         moxen    alt  floor  mx/alt  mx/floor  goal
--------------------------  -----  -----  -----  ------  --------  -------------  ----
text and time, ns per call
  ms_to_date(ts)             27.0  341.0   31.0   0.080     0.871  <=0.15x alt    PASS
records, ns per call
  field float .price         23.0   13.0   20.0   1.769     1.150  <=1.1x floor   FAIL
  make Candle, C interface   29.0      -   23.0       -     1.261  <=1.3x floor   PASS
enumerations, ns per call
  enum == int                14.0   13.5   16.0   1.080     0.875  <=1.15x alt    PASS
columns, ns per row
  candles to columns          5.0   41.0      -   0.122         -  reported only
other, ns per call
  something new               6.0    7.0    5.0   0.857     1.500  reported only
--------------------------  -----  -----  -----  ------  --------  -------------  ----
3/4 goals met
"""


def test_table_of_results():
    assert report.table(RESULTS) == TABLE
    other = dict(RESULTS, python="3.13.0")
    assert report.table(other).splitlines()[0].endswith("(goals are set for CPython 3.10)")


# One job run against the peer library too, one without it.
PEER_RESULTS = dict(
    RESULTS,
    peer={"name": "somelib", "version": "1.2.3", "note": "moxen builds a standard datetime, somelib its own type"},
    jobs=[
        dict(job("str_to_date(...Z)", dict(results(20.0, 26.0, 18.0), peer=results(40.0)["moxen"]),
                 "ciso8601.parse_rfc3339(s)", "text and time", "ns per call", (0.808, 1.167), "<=1x peer", "PASS"),
             peer="somelib.parse(s)", ratio_peer=0.512),
        job("ms_to_date(ts)", results(26.0, 340.0, 30.0), "datetime.fromtimestamp(ts / 1000, tz=timezone.utc)",
            "text and time", "ns per call", (0.08, 0.871), "<=0.15x alt", "PASS"),
    ],
)

PEER_TABLE = """\
moxen benchmarks on CPython 3.10.13, median of all values
-------------------  -----  -----  -----  ----  ------  --------  -------  -----------  ----
job                  moxen    alt  floor  peer  mx/alt  mx/floor  mx/peer  goal
-------------------  -----  -----  -----  ----  ------  --------  -------  -----------  ----
text and time, ns per call
  str_to_date(...Z)   21.0   27.0   19.0  41.0   0.808     1.167    0.512  <=1x peer    PASS
  ms_to_date(ts)      27.0  341.0   31.0     -   0.080     0.871        -  <=0.15x alt  PASS
-------------------  -----  -----  -----  ----  ------  --------  -------  -----------  ----
2/2 goals met
peer: somelib 1.2.3 (moxen builds a standard datetime, somelib its own type)
"""


def test_table_with_a_peer_gains_its_columns_and_names_it():
    assert report.table(PEER_RESULTS) == PEER_TABLE
    assert report.alternatives(PEER_RESULTS).endswith("peers:\n  str_to_date(...Z)          somelib.parse(s)\n")


def test_a_group_in_two_units_is_refused():
    mixed = copy.deepcopy(RESULTS)
    mixed["jobs"][1]["group"] = "records"
    with pytest.raises(ValueError, match="records"):
        report.grouped(mixed)


def test_readme_tables_are_made_from_their_results():
    readme = (ROOT / "README.md").read_text(encoding="utf-8")
    tables = report.readme_tables(readme)
    assert tables, "the README marks no benchmark table"
    for path, table in tables:
        assert table == report.table(report.load(ROOT / path)), (
            f"the README's table of {path} is not the one the file makes: "
            f"python bench/report.py {path} --readme README.md")


def test_readme_charts_name_the_jobs_and_figures_of_their_results():
    """A chart committed beside a results file was drawn from it: it names
    each job and shows moxen's figure for it (the drawing itself is checked
    against fixed figures below)."""
    readme = (ROOT / "README.md").read_text(encoding="utf-8")
    for path, _ in report.readme_tables(readme):
        doc = report.load(ROOT / path)
        chart = (ROOT / path).with_suffix(".svg")
        assert f"]({chart.relative_to(ROOT).as_posix()})" in readme, f"the README does not show {chart.name}"
        texts = svg_texts(chart.read_text(encoding="utf-8"))
        for entry in doc["jobs"]:
            assert entry["job"] in texts
            assert f"{report.figure(entry, 'moxen', doc['statistic']):.1f}" in texts


def test_rewriting_a_readme_table_touches_only_that_table():
    old = "old\n"
    text = ("intro\n<!-- benchmark table of a.json -->\n```\n" + old + "```\nmiddle\n"
            "<!-- benchmark table of b.json -->\n```\n" + old + "```\nend\n")
    rewritten = report.with_table(text, "b.json", RESULTS)
    assert report.readme_tables(rewritten) == [("a.json", old), ("b.json", TABLE)]
    assert rewritten.startswith("intro\n") and "\nmiddle\n" in rewritten and rewritten.endswith("```\nend\n")
    with pytest.raises(ValueError, match="c.json"):
        report.with_table(text, "c.json", RESULTS)


def svg_texts(svg: str) -> list[str]:
    root = ET.fromstring(svg)
    assert root.tag == f"{SVG}svg"
    return ["".join(t.itertext()) for t in root.iter(f"{SVG}text")]


# matplotlib's own extension throws C++ exceptions, which the preloaded ASan
# runtime of the sanitizer run cannot intercept in an uninstrumented library.
needs_matplotlib = pytest.mark.skipif(
    os.environ.get("MOXEN_SANITIZED") == "1" or importlib.util.find_spec("matplotlib") is None,
    reason="matplotlib is missing, or cannot run under the sanitizers' preloaded runtime")


@needs_matplotlib
def test_charts_name_every_job_of_their_group(tmp_path):
    import charts

    paths = charts.render(RESULTS, tmp_path, "fixture")
    groups = report.grouped(RESULTS)
    assert [p.name for p in paths] == ["fixture.svg"] + [f"fixture-{charts.slug(g.name)}.svg" for g, _ in groups]
    assert "fixture-text-and-time.svg" in [p.name for p in paths]
    pages = [(paths[0], groups)] + [(p, [g]) for p, g in zip(paths[1:], groups)]
    for path, shown in pages:
        svg = path.read_text(encoding="utf-8")
        texts = svg_texts(svg)
        joined = "\n".join(texts)
        for group, jobs in shown:
            assert group.unit in texts
            for entry in jobs:
                assert entry["job"] in texts
                assert f"{report.figure(entry, 'moxen', 'median'):.1f}" in texts  # the statistic the file names
        assert "CPython 3.10.13 on Linux x86_64, Test CPU, 2 cores" in joined
        assert "median of 3 values" in joined
        assert "<dc:date>" not in svg


@needs_matplotlib
def test_charts_of_a_file_with_a_peer_draw_its_bars(tmp_path):
    import charts

    texts = svg_texts(charts.render(PEER_RESULTS, tmp_path, "fixture")[0].read_text(encoding="utf-8"))
    assert "41.0" in texts  # the peer's figure, at the end of its bar
    assert "no peer" not in texts  # a job without the peer says nothing of it
    assert any("somelib 1.2.3" in t for t in texts)


@needs_matplotlib
def test_charts_drawn_again_are_the_same_files(tmp_path):
    import charts

    first = charts.render(RESULTS, tmp_path / "a", "fixture")
    second = charts.render(RESULTS, tmp_path / "b", "fixture")
    for a, b in zip(first, second):
        assert a.read_bytes() == b.read_bytes(), a.name


class FakeClock:
    def __init__(self):
        self.now = 100.0

    def __call__(self):
        return self.now


@pytest.mark.parametrize("steps", [
    # (round, job, seconds it took, elapsed, expected left)
    [(0, "a", 4, "0:04", "0:12"),   # b unseen: as long as a; round 2 as round 1
     (0, "b", 6, "0:10", "0:10"),
     (1, "a", 2, "0:12", "0:03"),   # round 2 ran in half the time: b's 6 s becomes 3
     (1, "b", 3, "0:15", "0:00")],
    [(0, "a", 30, "0:30", "0:30"),
     (0, "b", 3600, "1:00:30", "0:00")],
], ids=["two rounds", "hours"])
def test_progress_lines_estimate_what_is_left(steps):
    clock = FakeClock()
    rounds = 1 + max(step[0] for step in steps)
    out = io.StringIO()
    p = progress.Progress(["a", "b"], rounds, out=out, clock=clock)
    lines = []
    for count, (rnd, name, seconds, elapsed, left) in enumerate(steps, 1):
        clock.now += seconds
        line = p.job_done(rnd, name, seconds)
        lines.append(line)
        assert line.startswith(f"[{count}/{2 * rounds}] round {rnd + 1}/{rounds}  {name}  ")
        assert line.endswith(f"elapsed {elapsed}  left ~{left}")
    assert out.getvalue() == "".join(f"{line}\n" for line in lines)


# A goal against the alternative that the floor itself misses can be met by
# no implementation: it is shown with the floor's ratio and decides nothing.
@pytest.mark.parametrize("goals, figures, shown, status", [
    ((("alt", 0.15),), results(21.0, 250.0, 20.0), "<=0.15x alt", "PASS"),
    ((("alt", 0.15),), results(40.0, 250.0, 20.0), "<=0.15x alt", "FAIL"),
    # The floor at 0.18 of the alternative: only the floor goal decides.
    ((("alt", 0.15), ("floor", 1.3)), results(24.0, 110.0, 20.0),
     "(<=0.15x alt: floor at 0.182), <=1.3x floor", "PASS"),
    ((("alt", 0.15), ("floor", 1.3)), results(27.0, 110.0, 20.0),
     "(<=0.15x alt: floor at 0.182), <=1.3x floor", "FAIL"),
    # No goal left to decide: not a pass.
    ((("alt", 0.15),), results(21.0, 110.0, 20.0), "(<=0.15x alt: floor at 0.182)", "FAIL"),
    # A goal against the floor is never out of reach, nor one without figures.
    ((("floor", 1.15),), results(19.0, 9.0, 18.0), "<=1.15x floor", "PASS"),
    ((("floor", 1.15),), results(19.0, 9.0), "<=1.15x floor", "FAIL"),
])
def test_verdict_of_goals(goals, figures, shown, status):
    assert report.verdict(goals, figures, "min") == (shown, status)
    assert report.verdict((), figures, "min", "reported only") == ("reported only", "")


def test_a_floor_that_is_only_a_reference_puts_no_goal_out_of_reach():
    # An enumeration job's floor is a type of its own, slower here than the
    # alternative: its goal is decided as written.
    figures = results(9.1, 10.2, 11.9)
    assert report.verdict((("alt", 1.15),), figures, "min", floor_bounds=False) == ("<=1.15x alt", "PASS")
    assert report.verdict((("alt", 0.5),), figures, "min", floor_bounds=False) == ("<=0.5x alt", "FAIL")
