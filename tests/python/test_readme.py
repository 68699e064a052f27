"""Every python, c, cmake and sh block of the README runs as it stands.

Blocks are read from the README itself, so a section added later is tested
without an edit here. A block preceded by the line
"<!-- not run by the README test: why -->" is left out (it needs the network,
makes environments or runs the whole suite).

- A python block runs alone, in a fresh interpreter: it cannot lean on names
  of another block. It runs from examples/, as the README says, so that it
  may import the example strategy, with the examples' own
  DeprecationWarnings as errors. It runs as the interactive interpreter
  would run it, statement by statement, and where a print call or a bare
  expression is followed at once by comment lines of their own, those
  lines are the output the README promises: what the print call writes
  must be their text exactly, and an expression's value must be == to
  their text read as Python. A note in parentheses after the output
  ("[...]  (the count ...)") is not output.
- The c, cmake and sh blocks of one section (## heading) run together, in a
  directory of their own, in the order they appear: a c block whose first
  line is a comment naming a file ("/* feed.c: ...") is written to that file,
  a cmake block to CMakeLists.txt, and each sh block runs there with bash,
  `python3` and `python` being this interpreter. A c block that names no file
  must compile on its own; a cmake block that no sh block builds is
  configured and built here.
"""
import ast
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
import sysconfig

import pytest

import moxen
from support import examples_env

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


def test_the_first_screen_says_what_why_how_and_where():
    """A user who stops after the first 60 lines knows what moxen is, why to
    pick it, how it reads, how fast it is, how to install it and on what."""
    first = "\n".join(README.read_text(encoding="utf-8").splitlines()[:60])
    blocks = readme_blocks(first)
    assert [lang for _, lang, _, _ in blocks] == ["python", "sh"], blocks
    assert "](bench/results/cpython-3.10.svg)" in first  # the benchmark chart
    install = blocks[1][2]
    assert "pip install ." in install and "examples/tour.py" in install
    assert "tests/first_screen runs it" in first  # and CI runs it, as a new user
    assert "**Interpreters.** CPython 3.10" in first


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


# "[('Filled', 14, 1.4)]  (a note)": the note, after the output and space.
OUTPUT_NOTE = re.compile(r"(?<=\S)\s+\([^()]*\)\Z")


def shown_output(code):
    """{index of a top-level statement: (kind, text)} for each print call or
    bare expression of the block that comment lines of their own follow at
    once: kind "printed" (the text is what the call writes, less its last
    newline) or "value" (the text, read as Python, is == to the value)."""
    lines, shown = code.splitlines(), {}
    for index, statement in enumerate(ast.parse(code).body):
        if not isinstance(statement, ast.Expr):
            continue
        comments = []
        for line in lines[statement.end_lineno:]:
            if not line.lstrip().startswith("#"):
                break
            comments.append(re.sub(r"\A\s*# ?", "", line))
        if comments:
            comments[-1] = OUTPUT_NOTE.sub("", comments[-1])
            call = statement.value
            printed = isinstance(call, ast.Call) and isinstance(call.func, ast.Name) and call.func.id == "print"
            shown[index] = ("printed" if printed else "value", "\n".join(comments))
    return shown


# Runs a block (JSON on stdin: the code and its shown output) statement by
# statement as the interactive interpreter does; exits 1 naming each output
# that differs from what the README shows.
RUNNER = r'''
import ast, io, json, linecache, sys
given = json.load(sys.stdin)
code, shown = given["code"], {int(k): v for k, v in given["shown"].items()}
linecache.cache["<README block>"] = (len(code), None, code.splitlines(True), "<README block>")
namespace, values, out, differs = {"__name__": "__main__"}, [], sys.stdout, []
sys.displayhook = values.append
for index, statement in enumerate(ast.parse(code).body):
    values.clear()
    sys.stdout = printed = io.StringIO()
    try:
        exec(compile(ast.Interactive(body=[statement]), "<README block>", "single"), namespace)
    finally:
        sys.stdout = out
    out.write(printed.getvalue())
    if index in shown:
        kind, text = shown[index]
        if kind == "printed" and printed.getvalue() != text + "\n":
            differs.append(f"line {statement.lineno}: prints {printed.getvalue()!r}, the README shows {text!r}")
        elif kind == "value" and not (values and values[-1] is not None and values[-1] == eval(text, namespace)):
            got = repr(values[-1]) if values else "nothing"
            differs.append(f"line {statement.lineno}: the value is {got}, the README shows {text}")
if differs:
    sys.exit("\n".join(differs))
'''


def run_block(code):
    return subprocess.run([sys.executable, "-c", RUNNER], cwd=README.parent / "examples", capture_output=True,
                          text=True, env=examples_env(), input=json.dumps({"code": code, "shown": shown_output(code)}))


def test_the_output_reader():
    code = "\n".join([
        "import math", "x = 2", "# a comment after an assignment: not output",
        "print('a', x)", "# a 2", "math.sqrt(4)  # inline: not output", "(x, 3)", "# (2, 3)",
        "print('one')", "print('two\\nlines')", "# two", "#   lines  (a note, not output)",
        "", "# after a blank line: not output", "x", "", "# neither", "print([1])", "# [1] (a note)"])
    assert shown_output(code) == {2: ("printed", "a 2"), 4: ("value", "(2, 3)"), 6: ("printed", "two\n  lines"),
                                  8: ("printed", "[1]")}


# Each: a block, and what the run must say (None: it passes).
OUTPUT_CASES = [
    ("x = 6 * 7\nx\n# 42\nprint(x, 'ok')\n# 42 ok  (a note)\n", None),
    ("import datetime\ndatetime.date(2024, 1, 2)\n# datetime.date(2024, 1, 2)\n", None),
    ("print(0.1 + 0.2)\n# 0.3\n", "line 1: prints '0.30000000000000004\\n', the README shows '0.3'"),
    ("0.1 + 0.2\n# 0.3\n", "line 1: the value is 0.30000000000000004, the README shows 0.3"),
    ("print('a')\n# a \n", "line 1: prints 'a\\n', the README shows 'a '"),
    ("[].append(1)\n# [1]\n", "line 1: the value is None, the README shows [1]"),
]


@pytest.mark.parametrize("code, says", OUTPUT_CASES, ids=[c.split("\n")[0] for c, _ in OUTPUT_CASES])
def test_a_block_whose_output_differs_from_the_readme_fails(code, says):
    r = run_block(code)
    assert (r.returncode, r.stderr.strip()) == ((0, "") if says is None else (1, says))


def test_the_readme_shows_output_that_is_compared():
    shown = [shown_output(code) for _, code in PYTHON_BLOCKS]
    assert sum(len(s) for s in shown) >= 3, shown


@pytest.mark.parametrize("section, code", PYTHON_BLOCKS,
                         ids=[f"{s}-{i}" for i, (s, _) in enumerate(PYTHON_BLOCKS)])
def test_python_block_runs_and_prints_what_it_shows(section, code):
    if os.environ.get("MOXEN_SANITIZED") == "1" and re.search(r"^import .*\b(pyarrow|polars|duckdb)\b", code, re.M):
        pytest.skip("the Arrow consumers' wheels are not instrumented")
    r = run_block(code)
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
