"""The README's C example is this directory's readme_example.c, and it
compiles as shown (C11, warnings as errors) and makes a Candle."""

import os
import pathlib
import re
import shutil
import subprocess
import sys
import sysconfig

import pytest

HERE = pathlib.Path(__file__).resolve().parents[1]
README = HERE.parents[1] / "README.md"
INCLUDE_COMMAND = ("import moxen, pathlib; "
                   "print(pathlib.Path(moxen.__file__).parent / 'moxen-capi' / 'include')")


def readme_section():
    text = README.read_text(encoding="utf-8")
    start = text.index("\n## Making records from native code\n")
    end = text.find("\n## ", start + 1)
    return text[start:end if end != -1 else None]


def test_the_readme_shows_the_example_file_and_the_include_command():
    section = readme_section()
    blocks = re.findall(r"```c\n(.*?)```", section, flags=re.S)
    assert blocks and blocks[0] == (HERE / "readme_example.c").read_text(encoding="utf-8")
    assert INCLUDE_COMMAND in section


@pytest.mark.parametrize("compiler", ["clang", "gcc"])
def test_the_readme_example_compiles_and_makes_a_candle(tmp_path, compiler):
    if shutil.which(compiler) is None:
        pytest.skip(f"{compiler} is not installed")
    include = subprocess.run([sys.executable, "-c", INCLUDE_COMMAND], capture_output=True, text=True, check=True)
    feed = tmp_path / ("feed" + sysconfig.get_config_var("EXT_SUFFIX"))
    # The header is given with -I, as shown, not as a system header: its own
    # warnings count.
    subprocess.run([compiler, "-shared", "-fPIC", "-std=c11", "-Wall", "-Wextra", "-Werror",
                    "-I" + sysconfig.get_paths()["include"], "-I" + include.stdout.strip(),
                    str(HERE / "readme_example.c"), "-o", str(feed)], check=True,
                   env={k: v for k, v in os.environ.items() if k != "LD_PRELOAD"})  # no sanitizer runtime in the compiler
    r = subprocess.run([sys.executable, "-c", "import feed; c = feed.candle(1704067200123, 42000.5); "
                        "print(type(c).__name__, c.code, c.open_time.isoformat(), c.close_time.isoformat(), c.close)"],
                       cwd=tmp_path, capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    assert r.stdout.split() == ["Candle", "BTCUSDT", "2024-01-01T00:00:00.123000+00:00",
                                "2024-01-01T00:01:00.123000+00:00", "42000.5"]
