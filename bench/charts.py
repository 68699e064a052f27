"""Charts of a benchmark results file (run.py --json): for every group of jobs
a horizontal bar chart of moxen, the alternative a user would write and the
floor, on an axis of its own labelled with the group's unit, and one figure
with every group, the chart the README opens with.

    python bench/charts.py RESULTS.json DIR

writes DIR/STEM.svg (every group) and DIR/STEM-GROUP.svg (one group each),
STEM being the results file's name without .json.

The SVG keeps its text as text (searchable, sharp at any size, small) and
carries no date, and matplotlib's element ids come from a fixed salt, so the
same figures drawn again by the same matplotlib give the same bytes: a chart
changes in a commit only when its figures do.
"""

from __future__ import annotations

import pathlib
import re
import sys

import matplotlib

matplotlib.use("svg")

import matplotlib.pyplot as plt  # noqa: E402
from matplotlib.transforms import blended_transform_factory  # noqa: E402

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import report  # noqa: E402

STYLE = {
    "svg.fonttype": "none",
    "svg.hashsalt": "moxen-bench",
    "font.family": "sans-serif",
    "font.sans-serif": ["DejaVu Sans"],
    "font.size": 9,
    "axes.spines.top": False,
    "axes.spines.right": False,
}
METADATA = {"Date": None}

# variant: (legend, bar colour)
LOOK = {
    "moxen": ("moxen", "#2f6db5"),
    "alt": ("alternative: what a user would write", "#b0b0b0"),
    "floor": ("floor: the call and its result, no work", "#e3c98f"),
    "peer": ("peer: a compiled date-time library, into its own type", "#8fbf8f"),
}
ROW_FILL = 0.78     # share of a job's row that its bars fill
ROW_INCHES = 0.62   # height of one job's row
WIDTH_INCHES = 6.4  # width of the plotting area; the job labels go left of it
MISSING = {"moxen": "moxen", "alt": "alternative", "floor": "floor"}  # the peer goes unmentioned where it has no job
STATS = {"min": "minimum", "median": "median", "mean": "mean"}


def slug(name: str) -> str:
    return re.sub(r"[^a-z0-9]+", "-", name.lower()).strip("-")


def caption(doc: dict) -> str:
    values = {len(v.get("values", ())) for job in doc["jobs"] for v in job.get("results", {}).values()}
    count = f" of {values.pop()} values" if len(values) == 1 else " of the values"
    machine = doc.get("machine") or doc.get("platform", "")
    version = f"moxen {doc['moxen']}, " if doc.get("moxen") else ""
    peer = report.peer_note(doc)
    return (f"{version}{doc['implementation']} {doc['python']} on {machine}. "
            f"Each bar is the {STATS.get(doc['statistic'], doc['statistic'])}{count} "
            f"(pyperf {doc.get('pyperf', '?')}); shorter is faster." + (f"\n{peer}." if peer else ""))


def draw_group(ax, group: report.Group, jobs: list[dict], stat: str, titled: bool, variants) -> None:
    """A bar per variant and job, moxen on top, with the job's name and its
    alternative to the left of the axis and each figure at the end of its bar.
    A variant the job does not have gets no bar and says so (the peer, which
    only some jobs have, says nothing)."""
    top = max((report.figure(job, v, stat) or 0.0) for job in jobs for v in variants)
    labels = blended_transform_factory(ax.transAxes, ax.transData)
    bar = ROW_FILL / len(variants)
    drawn = set()
    for row, job in enumerate(jobs):
        for i, variant in enumerate(variants):
            y = row + (i - (len(variants) - 1) / 2) * bar
            value = report.figure(job, variant, stat)
            legend, colour = LOOK[variant]
            if value is None:
                if variant in MISSING:
                    ax.text(top * 0.005, y, f"no {MISSING[variant]}", va="center", fontsize=7, color="#777777",
                            style="italic")
                continue
            ax.barh(y, value, height=bar * 0.92, color=colour, label=legend if variant not in drawn else None)
            drawn.add(variant)
            ax.text(value + top * 0.008, y, f"{value:.1f}", va="center", fontsize=7,
                    color="#1b1b1b" if variant == "moxen" else "#555555",
                    weight="bold" if variant == "moxen" else "normal")
        ax.text(-0.015, row - 0.12, job["job"], transform=labels, ha="right", va="center", fontsize=9)
        against = f"vs {job['alternative']}" if report.figure(job, "alt", stat) is not None else job["alternative"]
        ax.text(-0.015, row + 0.22, against, transform=labels, ha="right", va="center",
                fontsize=6.5, color="#666666")
    ax.set_yticks([])
    ax.set_ylim(len(jobs) - 0.5, -0.5)
    ax.set_xlim(0, top * 1.12)
    ax.set_xlabel(group.unit)
    if titled:
        ax.set_title(group.name, loc="left", fontsize=10, weight="bold")
    ax.grid(axis="x", color="#e6e6e6", linewidth=0.6)
    ax.set_axisbelow(True)
    ax.spines["left"].set_visible(False)


def figure_of(doc: dict, groups: list[tuple[report.Group, list[dict]]], heading: str):
    rows = [len(jobs) for _, jobs in groups]
    # Inches above and below the axes: title, unit label, legend and caption.
    extra = 0.75
    height = sum(r * ROW_INCHES + extra for r in rows) + 0.9
    fig, axes = plt.subplots(len(groups), 1, figsize=(WIDTH_INCHES, height), squeeze=False,
                             gridspec_kw={"height_ratios": [r * ROW_INCHES + extra for r in rows]})
    variants = report.VARIANTS if report.has_peer(doc) else report.VARIANTS[:3]
    for ax, (group, jobs) in zip(axes[:, 0], groups):
        draw_group(ax, group, jobs, doc["statistic"], titled=len(groups) > 1, variants=variants)
    handles, labels = [], []
    for ax in axes[:, 0]:
        for h, label in zip(*ax.get_legend_handles_labels()):
            if label not in labels:
                handles.append(h)
                labels.append(label)
    fig.suptitle(heading, x=0.0, y=1.0 - 0.1 / height, ha="left", va="top", fontsize=11, weight="bold")
    fig.legend(handles, labels, loc="upper left", bbox_to_anchor=(0.0, 1.0 - 0.36 / height), ncol=3,
               frameon=False, fontsize=8, handlelength=1.2, columnspacing=1.2)
    fig.text(0.0, 0.0, caption(doc), fontsize=7, color="#444444", ha="left", va="bottom", wrap=False)
    fig.subplots_adjust(left=0.0, right=1.0, top=1.0 - (1.0 if len(groups) > 1 else 0.7) / height, bottom=0.6 / height,
                        hspace=0.9 / (sum(rows) * ROW_INCHES / len(rows) + extra))
    return fig


def render(doc: dict, outdir, stem: str) -> list[pathlib.Path]:
    """Writes outdir/stem.svg with every group and outdir/stem-<group>.svg for
    each group; returns their paths, the whole first."""
    outdir = pathlib.Path(outdir)
    outdir.mkdir(parents=True, exist_ok=True)
    groups = report.grouped(doc)
    written = []
    with matplotlib.rc_context(STYLE):
        heading = f"moxen on {doc['implementation']} {doc['python']}"
        pages = [(f"{stem}.svg", groups, heading)]
        pages += [(f"{stem}-{slug(g.name)}.svg", [(g, jobs)], f"{heading}: {g.name}") for g, jobs in groups]
        for name, chosen, title in pages:
            fig = figure_of(doc, chosen, title)
            path = outdir / name
            fig.savefig(path, format="svg", metadata=METADATA, bbox_inches="tight", pad_inches=0.15)
            plt.close(fig)
            written.append(path)
    return written


def main(argv=None) -> None:
    argv = sys.argv[1:] if argv is None else argv
    if len(argv) != 2:
        sys.exit("usage: python bench/charts.py RESULTS.json DIR")
    results = pathlib.Path(argv[0])
    for path in render(report.load(results), argv[1], results.stem):
        print(path)


if __name__ == "__main__":
    main()
