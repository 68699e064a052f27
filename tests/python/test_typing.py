"""The installed type information: found by type checkers, true to the runtime."""

import ast
import importlib
import importlib.util
import inspect
import os
import pathlib
import re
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


# ------------------------------------- stub docstrings and signatures

# Each module with the stub file that describes it, relative to where the
# module is installed. A companion module with stubs of its own adds a line.
STUBS = [
    ("moxen", "moxen-stubs/__init__.pyi"),
    ("moxen_testing", "moxen_testing-stubs/__init__.pyi"),
    ("moxen_arrow", "moxen_arrow-stubs/__init__.pyi"),
]

# Decorators the comparison understands; any other is reported, so that a
# new kind of stub entry cannot pass unexamined.
KNOWN_DECORATORS = {"final", "property", "overload", "staticmethod", "classmethod"}
ANY_DEFAULT = object()  # a stub default of "...": any default will do


def installed_stub(module, relative):
    return pathlib.Path(importlib.util.find_spec(module).origin).parent / relative


def _decorators(node):
    return {ast.unparse(d).rsplit(".", 1)[-1] for d in node.decorator_list}


def _stub_parameters(node, drop_first=False):
    """(name, kind, default) of a stub function's parameters; default is
    inspect.Parameter.empty, ANY_DEFAULT for "...", or the literal's value."""
    P, a = inspect.Parameter, node.args

    def default_of(expr):
        if expr is None:
            return P.empty
        if isinstance(expr, ast.Constant) and expr.value is Ellipsis:
            return ANY_DEFAULT
        return ast.literal_eval(expr)

    positional = a.posonlyargs + a.args
    defaults = [None] * (len(positional) - len(a.defaults)) + a.defaults
    params = [(arg.arg, P.POSITIONAL_ONLY if i < len(a.posonlyargs) else P.POSITIONAL_OR_KEYWORD, default_of(d))
              for i, (arg, d) in enumerate(zip(positional, defaults))]
    if a.vararg:
        params.append((a.vararg.arg, P.VAR_POSITIONAL, P.empty))
    params += [(arg.arg, P.KEYWORD_ONLY, default_of(d)) for arg, d in zip(a.kwonlyargs, a.kw_defaults)]
    if a.kwarg:
        params.append((a.kwarg.arg, P.VAR_KEYWORD, P.empty))
    return params[1:] if drop_first else params


def _signature_problem(node, runtime, drop_first=False):
    try:
        signature = inspect.signature(runtime)
    except (TypeError, ValueError) as e:
        return f"the runtime object has no signature ({e}); __text_signature__ is " \
               f"{getattr(runtime, '__text_signature__', None)!r}"
    stub = _stub_parameters(node, drop_first)
    actual = [(p.name, p.kind, p.default) for p in signature.parameters.values()]
    if len(stub) == len(actual) and all(
            (sn, sk) == (an, ak) and (sd is ANY_DEFAULT and ad is not inspect.Parameter.empty or sd == ad)
            for (sn, sk, sd), (an, ak, ad) in zip(stub, actual)):
        return None
    return f"the stub's parameters ({ast.unparse(node.args)}) are not the runtime's {signature}"


# Characters of Chinese (and the other CJK) scripts and their punctuation.
CJK = re.compile(r"[\u2e80-\u9fff\uf900-\ufaff\ufe30-\ufe4f\uff00-\uffef]")


def _doc_problem(node, runtime, own_doc):
    """The stub's docstring must begin with the runtime __doc__, what help()
    shows; where that is in Chinese, an English rendering follows it after
    an empty line, for what an editor shows on hover (an English runtime
    text stands alone). Where the stub has no docstring, the runtime object
    must have none of its own either (own_doc: the runtime's doc is moxen's,
    not one the interpreter gives every object of its kind)."""
    stub_doc = ast.get_docstring(node, clean=False)
    runtime_doc = getattr(runtime, "__doc__", None)
    if stub_doc is None:
        return f"no docstring in the stub, {runtime_doc!r} at runtime" if own_doc and runtime_doc else None
    if not runtime_doc or not CJK.search(runtime_doc):
        return None if stub_doc == runtime_doc else f"docstring {stub_doc!r} in the stub, {runtime_doc!r} at runtime"
    first, _, rendering = stub_doc.partition("\n\n")
    if first != runtime_doc:
        return f"the stub's docstring begins {first!r}, not the runtime's {runtime_doc!r}"
    rendering = inspect.cleandoc(rendering)
    if not re.search(r"[A-Za-z]{2}", rendering) or CJK.search(rendering):
        return f"no English rendering after the runtime's {runtime_doc!r} (after an empty line): {rendering!r}"
    return None


def stub_problems(module, source):
    """Every place where the stub text `source` says something of `module`'s
    docstrings or signatures that the runtime does not: the module, its
    functions, its classes, their methods and their properties (record
    fields). Names, types and members are stubtest's to check."""
    problems = []

    def report(where, problem):
        if problem is not None:
            problems.append(f"{where}: {problem}")

    def function(node, where, runtime, drop_first=False):
        report(where, _doc_problem(node, runtime, own_doc=not node.name.startswith("__")))
        if "overload" not in _decorators(node):
            report(where, _signature_problem(node, runtime, drop_first))

    def body(nodes, owner, prefix):
        for node in nodes:
            if isinstance(node, ast.Expr) and isinstance(node.value, ast.Constant):
                continue  # the docstring of the owner
            if isinstance(node, (ast.Import, ast.ImportFrom, ast.Assign, ast.AnnAssign, ast.Pass)):
                continue  # aliases, __all__, members and attributes: stubtest's
            if not isinstance(node, (ast.FunctionDef, ast.ClassDef)):
                report(prefix.rstrip("."), f"the comparison does not know the stub statement {ast.unparse(node)!r}")
                continue
            where = prefix + node.name
            unknown = _decorators(node) - KNOWN_DECORATORS
            if unknown:
                report(where, f"the comparison does not know the decorators {sorted(unknown)}")
            try:
                runtime = inspect.getattr_static(owner, node.name)
            except AttributeError:
                report(where, "in the stub, not at runtime")
                continue
            if isinstance(node, ast.ClassDef):
                report(where, _doc_problem(node, runtime, own_doc=True))
                body(node.body, runtime, where + ".")
            elif "property" in _decorators(node):
                if not inspect.isdatadescriptor(runtime):
                    report(where, f"a property in the stub, {type(runtime).__name__} at runtime")
                report(where, _doc_problem(node, runtime, own_doc=True))
            elif isinstance(runtime, staticmethod):
                function(node, where, runtime.__func__)
            elif isinstance(runtime, classmethod):
                function(node, where, getattr(owner, node.name), drop_first=True)
            else:
                function(node, where, runtime)

    tree = ast.parse(source)
    report(module.__name__, _doc_problem(tree, module, own_doc=True))
    body(tree.body, module, module.__name__ + ".")
    return problems


@pytest.mark.parametrize("module,stub", STUBS, ids=[m for m, _ in STUBS])
def test_stub_docstrings_and_signatures_are_the_runtimes(module, stub):
    path = installed_stub(module, stub)
    assert stub_problems(importlib.import_module(module), path.read_text(encoding="utf-8")) == []


# One drift each, written into moxen's stub at the first place that has the
# text: (what is replaced, by what, the name the report must give).
DRIFTS = [
    ('    """安全浮点数\n', '    """安全的浮点数\n', "moxen.safe_float"),
    ("def safe_float(value:", "def safe_float(number:", "moxen.safe_float"),
    ("decimals: SupportsIndex) -> float:", "decimals: SupportsIndex = 2) -> float:", "moxen.safe_float"),
    ("def ms_to_date(ts: SupportsIndex)", "def ms_to_date(ts: SupportsIndex, /)", "moxen.ms_to_date"),
    ("def now_ms() -> int:", "def now_ms(*, raw: bool) -> int:", "moxen.now_ms"),
    ('    """获取当前时间戳\n\n    Current timestamp: the system clock, in milliseconds since the epoch."""\n', "    ...\n",
     "moxen.now_ms"),
    ('    """订单\n', '    """订单记录\n', "moxen.Order"),
    ('        """交易手续费\n', '        """手续费\n', "moxen.Order.fee"),
    # the English rendering: missing, not after an empty line, not English, first
    ('        """交易手续费\n\n        Trading fee."""', '        """交易手续费"""', "moxen.Order.fee"),
    ('        """交易手续费\n\n        Trading fee."""', '        """交易手续费\n        Trading fee."""',
     "moxen.Order.fee"),
    ("        Trading fee.", "        手续费。", "moxen.Order.fee"),
    ('        """交易手续费\n\n        Trading fee."""', '        """Trading fee.\n\n        交易手续费"""',
     "moxen.Order.fee"),
    ("    def __int__(self, /) -> int: ...", "    def __int__(self) -> int: ...", "moxen.RunMode.__int__"),
    ("from datetime import datetime", '"""The vocabulary of a trading framework."""\n\nfrom datetime import datetime', "moxen"),
    ("def now_ms() -> int:", "def later() -> datetime: ...\ndef now_ms() -> int:", "moxen.later"),
]


@pytest.mark.parametrize("old,new,name", DRIFTS, ids=[name for _, _, name in DRIFTS])
def test_stub_comparison_reports_each_drift(old, new, name):
    source = installed_stub(*STUBS[0]).read_text(encoding="utf-8")
    assert old in source
    problems = stub_problems(importlib.import_module("moxen"), source.replace(old, new, 1))
    assert len(problems) == 1 and problems[0].startswith(name + ":"), problems
