"""Every python, c, cmake and sh block of the README runs as it stands.

Blocks are read from the README itself, so a section added later is tested
without an edit here. A block preceded by the line
"<!-- not run by the README test: why -->" is left out (it needs the network,
makes environments or runs the whole suite).

- A python block runs alone, in a fresh interpreter: it cannot lean on names
  of another block. It runs from examples/, as the README says, so that it
  may import the example strategy.
- The c, cmake and sh blocks of one section (## heading) run together, in a
  directory of their own, in the order they appear: a c block whose first
  line is a comment naming a file ("/* feed.c: ...") is written to that file,
  a cmake block to CMakeLists.txt, and each sh block runs there with bash,
  `python3` and `python` being this interpreter. A c block that names no file
  must compile on its own; a cmake block that no sh block builds is
  configured and built here.
"""
import os
import pathlib
import re
import shutil
import subprocess
import sys
import sysconfig

import pytest

import moxen

README = pathlib.Path(__file__).resolve().parents[2] / "README.md"
RUN = ("python", "c", "cmake", "sh")
SKIP_MARK = "<!-- not run by the README test"
C_FILE = re.compile(r"\A/\*\s*([\w.-]+\.c)\b")


def readme_blocks(text):
    """[(section, language, code, skipped)] of every fenced block, in order."""
    blocks, section, previous = [], "(top)", ""
    lines = iter(text.splitlines())
    for line in lines:
        if line.startswith("## "):
            section = line[3:].strip()
        fence = re.fullmatch(r"```(\w*)\s*", line)
        if fence:
            body = []
            for inner in lines:
                if inner.strip() == "```":
                    break
                body.append(inner)
            blocks.append((section, fence.group(1), "\n".join(body) + "\n", previous.startswith(SKIP_MARK)))
        if line.strip():
            previous = line.strip()
    return blocks


BLOCKS = [b for b in readme_blocks(README.read_text(encoding="utf-8")) if b[1] in RUN]
PYTHON_BLOCKS = [(section, code) for section, lang, code, skipped in BLOCKS if lang == "python" and not skipped]
NATIVE_SECTIONS = {}
for _section, _lang, _code, _skipped in BLOCKS:
    if _lang != "python" and not _skipped:
        NATIVE_SECTIONS.setdefault(_section, []).append((_lang, _code))


def test_the_readme_has_blocks_of_every_kind_and_the_marker_is_read():
    kinds = {lang for _, lang, _, skipped in BLOCKS if not skipped}
    assert kinds == set(RUN), kinds
    # The first steps make an environment and run the whole suite: not here.
    assert any(skipped and "tests/run" in code for _, lang, code, skipped in BLOCKS if lang == "sh")


def test_the_block_reader():
    text = "\n".join([
        "## One", "```python", "x = 1", "```", "text", "<!-- not run by the README test: network -->",
        "```sh", "curl x", "```", "## Two", "```", "plain", "```", "```c", "/* a.c */", "```"])
    assert readme_blocks(text) == [
        ("One", "python", "x = 1\n", False), ("One", "sh", "curl x\n", True),
        ("Two", "", "plain\n", False), ("Two", "c", "/* a.c */\n", False)]


def clean_env(bin_dir):
    env = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "PYTHONMALLOC")}
    scripts = sysconfig.get_path("scripts")  # the environment's cmake and ninja
    env["PATH"] = os.pathsep.join([str(bin_dir), scripts, env.get("PATH", "")])
    env.setdefault("CMAKE_GENERATOR", "Ninja" if shutil.which("ninja", path=env["PATH"]) else "Unix Makefiles")
    return env


@pytest.fixture
def python_on_path(tmp_path):
    """A directory whose python3 and python are this interpreter."""
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    for name in ("python3", "python"):
        # A script, not a link: a virtual environment's interpreter finds its
        # environment from the directory it is started from.
        (bin_dir / name).write_text(f'#!/bin/sh\nexec "{sys.executable}" "$@"\n', encoding="utf-8")
        (bin_dir / name).chmod(0o755)
    return bin_dir


@pytest.mark.parametrize("section, code", PYTHON_BLOCKS,
                         ids=[f"{s}-{i}" for i, (s, _) in enumerate(PYTHON_BLOCKS)])
def test_python_block_runs(section, code):
    if os.environ.get("MOXEN_SANITIZED") == "1" and re.search(r"^import .*\b(pyarrow|polars|duckdb)\b", code, re.M):
        pytest.skip("the Arrow consumers' wheels are not instrumented")
    r = subprocess.run([sys.executable, "-c", code], cwd=README.parent / "examples", capture_output=True, text=True)
    assert r.returncode == 0, f"the python block of '{section}' fails:\n{code}\n{r.stderr}"


@pytest.mark.skipif(os.environ.get("MOXEN_SANITIZED") == "1",
                    reason="the instrumented moxen cannot be imported by the builds these blocks run")
@pytest.mark.parametrize("section", list(NATIVE_SECTIONS))
def test_native_blocks_of_a_section_build_and_run(section, tmp_path, python_on_path):
    if shutil.which("cc") is None:
        pytest.skip("no C compiler as cc")
    work = tmp_path / "work"
    work.mkdir()
    env = clean_env(python_on_path)
    moxen_dir = pathlib.Path(moxen.__file__).parent
    include = [f"-I{sysconfig.get_paths()['include']}", f"-I{moxen_dir / 'moxen-capi' / 'include'}"]
    scripts, cmake_file = [], False
    for n, (lang, code) in enumerate(NATIVE_SECTIONS[section]):
        if lang == "c":
            named = C_FILE.match(code)
            if named:
                (work / named.group(1)).write_text(code, encoding="utf-8")
                continue
            source = tmp_path / f"fragment{n}.c"
            source.write_text(code, encoding="utf-8")
            r = subprocess.run(["cc", "-std=c11", "-c", *include, str(source), "-o", str(source) + ".o"],
                               env=env, capture_output=True, text=True)
            assert r.returncode == 0, f"a c block of '{section}' does not compile:\n{code}\n{r.stderr}"
        elif lang == "cmake":
            (work / "CMakeLists.txt").write_text(code, encoding="utf-8")
            cmake_file = True
        else:
            scripts.append(code)
    for code in scripts:
        r = subprocess.run(["bash", "-euo", "pipefail", "-c", code], cwd=work, env=env, capture_output=True,
                           text=True, timeout=600)
        assert r.returncode == 0, f"an sh block of '{section}' fails:\n{code}\n{r.stdout}\n{r.stderr}"
    if cmake_file and not any(re.search(r"^\s*cmake\b", code, re.M) for code in scripts):
        for args in (["-S", ".", "-B", "build", f"-DPython_EXECUTABLE={sys.executable}",
                      f"-DCMAKE_PREFIX_PATH={moxen_dir}"], ["--build", "build"]):
            r = subprocess.run(["cmake", *args], cwd=work, env=env, capture_output=True, text=True)
            assert r.returncode == 0, f"the cmake block of '{section}' does not build:\n{r.stdout}\n{r.stderr}"
