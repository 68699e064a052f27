"""Small fixtures shared by the Python tests of moxen. Plain helpers live in
support.py beside this file."""
import pytest

# support.py's checks are written with plain asserts: let pytest explain them.
pytest.register_assert_rewrite("support")

from support import raises_exactly, run_python, unraisable_reports, utc  # noqa: E402,F401 (importable from here too)


@pytest.fixture
def unraisable():
    """Collects what reaches sys.unraisablehook during the test, as
    (exc_type, exc_value, object) tuples."""
    with unraisable_reports() as seen:
        yield seen
