"""The examples in the README stay true: the tour runs, the strategy's test passes."""

import pathlib
import subprocess
import sys

EXAMPLES = pathlib.Path(__file__).resolve().parents[2] / "examples"


def run(*args):
    return subprocess.run([sys.executable, *args], capture_output=True, text=True, cwd=EXAMPLES)


def test_tour_runs():
    result = run("tour.py")
    assert result.returncode == 0, result.stderr
    assert "2024-01-01T00:00:00.123+00:00" in result.stdout
    assert "2.68 2.67" in result.stdout


def test_strategy_unit_test_passes():
    result = run("-m", "pytest", "-q", "-p", "no:cacheprovider", "test_strategy.py")
    assert result.returncode == 0, result.stdout + result.stderr
