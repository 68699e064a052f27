"""The installed type information: found by type checkers, true to the runtime."""

import importlib.util
import os
import pathlib
import shutil
import subprocess
import sys

import pytest

from support import SANITIZED

TYPING = pathlib.Path(__file__).resolve().parent.parent / "typing"
sanitized = pytest.mark.skipif(SANITIZED, reason="type checkers gain nothing from a sanitized build")


def run(*args):
    return subprocess.run([sys.executable, *args], capture_output=True, text=True, cwd=TYPING)


def marked_lines(path):
    return {i for i, line in enumerate(path.read_text().splitlines(), 1) if line.endswith("# error")}


def test_import_needs_the_extension_not_the_stubs():
    for name in ("moxen", "moxen_testing", "moxen_arrow"):
        spec = importlib.util.find_spec(name)
        assert spec.origin.endswith(".so"), spec.origin
    stubs = pathlib.Path(importlib.util.find_spec("moxen").origin).parent / "moxen-stubs" / "__init__.pyi"
    assert stubs.is_file()


@sanitized
def test_stubs_match_the_runtime():
    result = run("-m", "mypy.stubtest", "moxen", "moxen_testing", "moxen_arrow")
    assert result.returncode == 0, result.stdout + result.stderr


@sanitized
def test_mypy_reads_the_stubs(tmp_path):
    cache = ["--cache-dir", str(tmp_path)]
    good = run("-m", "mypy", "--strict", *cache, "well_typed.py")
    assert good.returncode == 0, good.stdout
    bad = run("-m", "mypy", "--strict", *cache, "ill_typed.py")
    reported = {int(line.split(":")[1]) for line in bad.stdout.splitlines() if ": error:" in line}
    assert reported == marked_lines(TYPING / "ill_typed.py"), bad.stdout


@sanitized
def test_pyright_reads_the_stubs():
    pyright = shutil.which("pyright", path=os.path.dirname(sys.executable)) or shutil.which("pyright")
    if pyright is None or shutil.which("node") is None:
        pytest.skip("pyright or node is not installed")
    result = subprocess.run([pyright, "--pythonpath", sys.executable, "well_typed.py", "ill_typed.py"],
                            capture_output=True, text=True, cwd=TYPING)
    errors = [line for line in result.stdout.splitlines() if " - error:" in line]
    good = [e for e in errors if "well_typed.py" in e]
    assert not good, result.stdout
    reported = {int(e.split(":")[1]) for e in errors if "ill_typed.py" in e}
    assert reported == marked_lines(TYPING / "ill_typed.py"), result.stdout
