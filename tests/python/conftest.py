"""Small fixtures shared by the Python tests of moxen, and the `serial`
marker. Plain helpers live in support.py beside this file."""
import os

import pytest

# support.py's checks are written with plain asserts: let pytest explain them.
pytest.register_assert_rewrite("support")

from support import raises_exactly, run_python, unraisable_reports, utc  # noqa: E402,F401 (importable from here too)


def pytest_configure(config):
    # tests/run runs the suite in parallel (pytest-xdist) but for these,
    # which it runs afterwards on their own.
    config.addinivalue_line(
        "markers", "serial: measures memory, signals, timing or reference counts, so runs alone")


def pytest_runtest_logreport(report):
    """With MOXEN_SKIP_REPORT naming a file, appends the reason of every
    skipped test to it, one a line, for tests/run's last line. Only the
    process that reports (not an xdist worker) writes."""
    path = os.environ.get("MOXEN_SKIP_REPORT")
    if not path or not report.skipped or hasattr(report, "wasxfail") or "PYTEST_XDIST_WORKER" in os.environ:
        return
    where, _, reason = report.longrepr if isinstance(report.longrepr, tuple) else ("", 0, str(report.longrepr))
    reason = reason.removeprefix("Skipped: ")
    line = f"{os.path.basename(where)}: {reason}".replace("\n", " ")
    with open(path, "a", encoding="utf-8") as f:
        f.write(line + "\n")


@pytest.fixture
def unraisable():
    """Collects what reaches sys.unraisablehook during the test, as
    (exc_type, exc_value, object) tuples."""
    with unraisable_reports() as seen:
        yield seen
