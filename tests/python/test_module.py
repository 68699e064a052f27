"""The module object, its registered functions and classes, the shared
class properties, start-up guards and the shared library's exports."""
import importlib.util
import inspect
import json
import os
import shutil
import subprocess
import sys
import tracemalloc
import types
import weakref

import pytest

import moxen
from support import PUBLIC_NAMES as NAMES, RECORD_CLASSES, SIGNATURES, interpreter_text, look_alike, make_record
from support import raises_exactly, retyped, run_python

# name: __doc__
FUNCTION_DOCS = {
    "safe_float": "安全浮点数",
    "truncate_to_day": "截断日期到天",
    "str_to_date": "字符串转日期",
    "date_to_str": "日期转字符串",
    "ms_to_date": "时间戳转日期",
    "now_date": "获取当前时间",
    "now_ms": "获取当前时间戳",
}

CLASSES = {
    "RunMode": "运行模式",
    "TradeKind": "交易品种",
    "TradeType": "交易类型",
    "TradeSide": "交易方向",
    "OrderStatus": "订单状态",
    "CandleInterval": "K线周期",
    "EventType": "事件类型",
    "Pair": "交易对",
    "Candle": "K线",
    "Order": "订单",
    "Position": "持仓",
}

SUBINTERPRETER_REFUSAL = (
    "moxen does not support sub-interpreters: it was already imported by another interpreter "
    "of this process, and its classes belong to that interpreter "
    "(see the README, section \"Interpreters\")")


def test_all_lists_the_registered_names_in_order():
    assert type(moxen.__all__) is list
    assert moxen.__all__ == NAMES
    for name in NAMES:
        assert hasattr(moxen, name)


def test_module_doc_is_empty_string():
    assert moxen.__doc__ == "" and type(moxen.__doc__) is str
    assert moxen.__name__ == "moxen"


def test_the_functions_are_those_of_the_tables():
    functions = [n for n in NAMES if isinstance(getattr(moxen, n), types.BuiltinFunctionType)]
    assert functions == list(SIGNATURES) == list(FUNCTION_DOCS)


@pytest.mark.parametrize("name", SIGNATURES)
def test_function_object(name):
    params, doc = list(SIGNATURES[name]), FUNCTION_DOCS[name]
    f = getattr(moxen, name)
    assert type(f) is types.BuiltinFunctionType
    assert f.__name__ == name and f.__qualname__ == name
    assert f.__self__ is moxen
    assert f.__module__ == moxen.__name__
    assert f.__doc__ == doc
    assert f.__text_signature__ == "(" + ", ".join(params) + ")"
    sig = inspect.signature(f)
    assert list(sig.parameters) == params
    for p in sig.parameters.values():
        assert p.kind is inspect.Parameter.POSITIONAL_OR_KEYWORD
        assert p.default is inspect.Parameter.empty


@pytest.mark.parametrize("name", CLASSES)
def test_class_properties(name):
    cls = getattr(moxen, name)
    assert type(cls) is type
    assert cls.__module__ == "builtins"
    assert cls.__name__ == name and cls.__qualname__ == name
    assert cls.__doc__ == CLASSES[name]
    assert cls.__text_signature__ is None
    assert cls.__bases__ == (object,)
    assert "__dict__" not in vars(cls) and "__weakref__" not in vars(cls)


def _class_statement(base):
    class Derived(base):
        pass


SUBCLASSING = {
    "class statement": _class_statement,
    "type()": lambda base: type("Derived", (base,), {}),
}


@pytest.mark.parametrize("how", SUBCLASSING)
@pytest.mark.parametrize("name", CLASSES)
def test_class_cannot_be_subclassed(name, how):
    # worded by the interpreter as for its own final types
    refusal = retyped(interpreter_text(lambda: SUBCLASSING[how](bool)), "'bool'", f"'builtins.{name}'")
    raises_exactly(TypeError, refusal, SUBCLASSING[how], getattr(moxen, name))


@pytest.mark.parametrize("args,kwargs", [
    ((), {}), ((0,), {}), ((1, 2), {}), ((1, "x"), {}),
    ((), {"value": 1}), ((), {"kind": 0}), ((1,), {"x": 2}), ((1,), {"code": "x"}),
], ids=["none", "one", "two", "int and str", "keyword", "field keyword", "mixed", "mixed field keyword"])
@pytest.mark.parametrize("name", CLASSES)
def test_constructor_refuses(name, args, kwargs):
    # Calling the class and calling its __new__ refuse alike.
    cls = getattr(moxen, name)
    message = f"No constructor defined for {name}"
    raises_exactly(TypeError, message, cls, *args, **kwargs)
    raises_exactly(TypeError, message, cls.__new__, cls, *args, **kwargs)


def test_constructor_message_reads_current_name():
    # Renaming a class rewrites the name the interpreter prints for it, so
    # this runs in a process of its own.
    r = run_python("""
        import moxen
        moxen.Pair.__name__ = "Renamed"
        try:
            moxen.Pair(1)
        except TypeError as e:
            print(e)
    """)
    assert r.returncode == 0, r.stderr
    assert r.stdout == "No constructor defined for Renamed\n"


@pytest.mark.parametrize("name", CLASSES)
def test_class_attributes_can_be_set_and_deleted(name):
    cls = getattr(moxen, name)
    cls.extra_attribute = 42
    try:
        assert cls.extra_attribute == 42
    finally:
        del cls.extra_attribute
    assert not hasattr(cls, "extra_attribute")


def _instances():
    """One instance of each class: a member of each enumeration and a record
    of each kind made by moxen_testing."""
    out = [(n, getattr(getattr(moxen, n), next(k for k in vars(getattr(moxen, n)) if not k.startswith("__"))))
           for n in NAMES[:7]]
    pytest.importorskip("moxen_testing")
    out += [(cls.__name__, make_record(cls)) for cls in RECORD_CLASSES]
    return out


def test_instances_have_no_dict_no_weakref_no_new_attributes():
    instances = _instances()
    assert [n for n, _ in instances] == NAMES[:11]
    for name, obj in instances:
        assert type(obj) is getattr(moxen, name)
        assert not hasattr(obj, "__dict__"), name
        with pytest.raises(TypeError) as info:
            weakref.ref(obj)
        assert str(info.value) == interpreter_text(lambda: weakref.ref(look_alike(type(obj))()))
        with pytest.raises(AttributeError):
            obj.new_attribute = 1


def test_module_dictionary():
    # What the import system sets, moxen's names in registration order, then
    # the file the loader adds.
    assert list(vars(moxen)) == ["__name__", "__doc__", "__package__", "__loader__", "__spec__", "__all__",
                                 *NAMES, "__file__"]
    assert moxen.__spec__.name == "moxen" and moxen.__spec__.origin == moxen.__file__
    assert moxen.__loader__ is moxen.__spec__.loader
    assert type(moxen.__loader__).__name__ == "ExtensionFileLoader"
    assert moxen.__package__ == ""


def test_reimport_gives_same_module():
    saved = sys.modules.pop("moxen")
    try:
        again = importlib.import_module("moxen")
        assert again is saved
        assert again.__all__ == NAMES   # registration did not run twice
        assert list(vars(again)) == ["__name__", "__doc__", "__package__", "__loader__", "__spec__", "__all__",
                                     *NAMES, "__file__"]
        assert again.__doc__ == ""
    finally:
        sys.modules["moxen"] = saved


@pytest.mark.serial
def test_repeated_imports_keep_no_memory():
    # Every import hands back the same module, to which the interpreter
    # gives a new (empty) state block each time: the one it replaces must
    # not be kept. Counted in blocks, as an empty block weighs 0 bytes.
    saved = sys.modules["moxen"]

    def import_again():
        del sys.modules["moxen"]
        assert importlib.import_module("moxen") is saved

    rounds = 1000
    tracemalloc.start()
    try:
        import_again()
        kept = []
        for _ in range(3):
            before = len(tracemalloc.take_snapshot().traces)
            for _ in range(rounds):
                import_again()
            kept.append(len(tracemalloc.take_snapshot().traces) - before)
    finally:
        tracemalloc.stop()
        sys.modules["moxen"] = saved
    assert min(kept) < rounds // 4, kept


def test_module_name_inside_a_package(tmp_path):
    # The functions record the module's full dotted name when it is
    # imported as a submodule of a package (a fresh process, as the module
    # object is made once per process).
    package = tmp_path / "pkg"
    package.mkdir()
    (package / "__init__.py").write_text("")
    os.symlink(moxen.__file__, package / os.path.basename(moxen.__file__))
    r = run_python(f"""
        import sys
        sys.path.insert(0, {str(tmp_path)!r})
        import pkg.moxen as m
        print(m.__name__, m.now_date.__module__, m.safe_float.__module__, m.RunMode.__module__)
    """)
    assert r.returncode == 0, r.stderr
    assert r.stdout.split() == ["pkg.moxen", "pkg.moxen", "pkg.moxen", "builtins"]


def _dynamic_symbols(path):
    nm = shutil.which("nm")
    if nm is None:
        pytest.skip("nm is not installed")
    out = subprocess.run([nm, "-D", "--defined-only", path], capture_output=True, text=True, check=True).stdout
    return [line.split()[-1] for line in out.splitlines() if line.strip()]


@pytest.mark.parametrize("module", ["moxen", "moxen_testing"])
def test_only_the_init_function_is_exported(module):
    spec = importlib.util.find_spec(module)
    if spec is None:
        pytest.skip(f"{module} is not installed")
    assert _dynamic_symbols(spec.origin) == [f"PyInit_{module}"]


# Sub-interpreters, in a child process each. "legacy" is a sub-interpreter
# made like Py_NewInterpreter, which shares the main interpreter's GIL and
# allocator; "default" is the one the interpreters module of the version
# makes (isolated from 3.12 on: its own GIL and allocator), destroyed once it
# has run. Each interpreter imports FIRST (moxen, or moxen_testing, which
# takes moxen's C interface), then makes a record through moxen_testing and
# reads it back: "owner" when all of that works.
SUBINTERPRETER_CHILD = """
import json
MECHANISM, ORDER = "@MECHANISM@", "@ORDER@"
USE = '''
import json
try:
    import @FIRST@
    import moxen, moxen_testing
    candle = moxen_testing.make_candle(moxen.TradeKind.Future, "BTCUSDT", moxen.CandleInterval.Hour1,
                                       "2024-01-02T03:00:00Z", "2024-01-02T04:00:00.5Z",
                                       1.0, 2.0, 0.5, 1.5, 10.0, 15.0, 42)
    works = (type(candle) is moxen.Candle and candle.interval == moxen.CandleInterval.Hour1
             and candle.close_time.isoformat() == "2024-01-02T04:00:00.500000+00:00"
             and moxen_testing.fields(candle)["trades"] == 42 and repr(moxen.RunMode.Live) == "RunMode.Live")
    result = "owner" if works else "broken"
except BaseException as e:
    result = type(e).__name__ + ": " + str(e)
print(WHO, json.dumps(result), flush=True)
'''

def run_sub():
    code = "WHO = 'sub'" + USE  # USE starts on a new line
    if MECHANISM == "legacy":
        import _testcapi
        _testcapi.run_in_subinterp(code)
        return
    try:
        import _interpreters as interpreters
        run = interpreters.exec
    except ImportError:
        import _xxsubinterpreters as interpreters
        run = interpreters.run_string
    interpreter = interpreters.create()
    run(interpreter, code)
    interpreters.destroy(interpreter)

def run_main():
    exec("WHO = 'main'" + USE, {"__name__": "__main__"})

if ORDER == "main-first":
    run_main()
    run_sub()
else:
    run_sub()
    run_main()
"""

OWNER = "owner"
REFUSED_BY_MOXEN = "ImportError: " + SUBINTERPRETER_REFUSAL


def _expected_subinterpreter_results(mechanism, order, first):
    """(main, sub): the same on every version, with the first interpreter
    to import the owner, except that from 3.12 on the interpreter refuses
    isolated ones itself, before moxen's start-up runs there, so that the
    main interpreter owns moxen whatever the order."""
    if mechanism == "default" and sys.version_info >= (3, 12):
        return OWNER, f"ImportError: module {first} does not support loading in subinterpreters"
    if order == "main-first":
        return OWNER, REFUSED_BY_MOXEN
    return REFUSED_BY_MOXEN, OWNER


@pytest.mark.parametrize("first", ["moxen", "moxen_testing"])
@pytest.mark.parametrize("order", ["main-first", "sub-first"])
@pytest.mark.parametrize("mechanism", ["legacy", "default"])
def test_the_first_interpreter_to_import_owns_moxen(mechanism, order, first):
    needed = ["_testcapi"] if mechanism == "legacy" else ["_interpreters", "_xxsubinterpreters"]
    if all(importlib.util.find_spec(name) is None for name in needed):
        pytest.skip(f"{' or '.join(needed)} is not available in this build")
    child = SUBINTERPRETER_CHILD.replace("@MECHANISM@", mechanism).replace("@ORDER@", order)
    r = run_python(child.replace("@FIRST@", first))
    assert r.returncode == 0, r.stderr
    results = dict(line.split(" ", 1) for line in r.stdout.splitlines())
    got = (json.loads(results["main"]), json.loads(results["sub"]))
    assert got == _expected_subinterpreter_results(mechanism, order, first)


# concurrent.interpreters (3.14) makes isolated interpreters only. CPython
# turns moxen and its companions away there before any of their code runs,
# with the ImportError it gives for the standard library's modules that
# declare the same (readline, _curses); the caller gets ExecutionFailed
# naming the module, before and after the main interpreter imports moxen,
# and the main interpreter's moxen works throughout.
INTERPRETERS_CHILD = """
import importlib.util, json
from concurrent import interpreters

MODULES = ["moxen", "moxen_testing", "moxen_arrow"]
STDLIB = next((name for name in ("readline", "_curses") if importlib.util.find_spec(name)), None)


def import_in_new_interpreter(name):
    sub = interpreters.create()
    try:
        sub.exec(f"import {name}")
        return "imported"
    except interpreters.ExecutionFailed as failed:
        return [failed.excinfo.type.__name__, failed.excinfo.msg, name in str(failed)]
    finally:
        sub.close()


report = {"stdlib": STDLIB and [STDLIB, import_in_new_interpreter(STDLIB)]}
report["before"] = {name: import_in_new_interpreter(name) for name in MODULES}
import moxen, moxen_arrow, moxen_testing
order = moxen_testing.make_order("o", 0, 0, 0, "BTCUSDT", 3, 1.0, 2.0, 1.0, 2.0, 0.0, "2024-01-02T03:04:05Z")
report["after"] = {name: import_in_new_interpreter(name) for name in MODULES}
# A task of an interpreter pool raises the ImportError itself, ExecutionFailed its cause.
from concurrent.futures import InterpreterPoolExecutor
with InterpreterPoolExecutor(1) as pool:
    try:
        pool.submit(importlib.import_module, "moxen_arrow").result()
        report["pool"] = "imported"
    except ImportError as err:
        report["pool"] = [err.msg, type(err.__cause__).__name__]
report["main"] = [moxen.date_to_str(order.create_time), repr(order.status),
                  len(moxen_arrow.from_arrow(moxen_arrow.to_arrow([order]), moxen.Order))]
print(json.dumps(report))
"""


@pytest.mark.skipif(sys.version_info < (3, 14), reason="concurrent.interpreters is new in CPython 3.14")
def test_concurrent_interpreters_refuse_moxen_and_its_companions():
    r = run_python(INTERPRETERS_CHILD)
    assert r.returncode == 0, r.stderr
    report = json.loads(r.stdout)
    for name in ("moxen", "moxen_testing", "moxen_arrow"):
        for when in ("before", "after"):
            kind, message, named = report[when][name]
            assert (kind, named) == ("ImportError", True), (when, name, report[when][name])
            if report["stdlib"]:
                stdlib, (_, stdlib_message, _) = report["stdlib"]
                assert message == retyped(stdlib_message, stdlib, name)
            else:
                assert name in message
    assert report["pool"] == [report["after"]["moxen_arrow"][1], "ExecutionFailed"]
    assert report["main"] == ["2024-01-02T03:04:05+00:00", "OrderStatus.Filled", 1]


def test_missing_datetime_api_fails_the_call():
    # The datetime C API is fetched on the first date-time conversion. If it
    # cannot be imported then, the call raises the interpreter's ImportError;
    # once it can, later calls work.
    r = run_python("""
        import sys
        import moxen
        saved = sys.modules.pop("datetime", None)
        sys.modules["datetime"] = None
        for call in (moxen.now_date, lambda: moxen.ms_to_date(0), lambda: moxen.truncate_to_day(0),
                     lambda: moxen.str_to_date("2024-01-01T00:00:00Z")):
            try:
                call()
                print("returned")
            except ImportError as e:
                print("ImportError", "datetime" in str(e))
        del sys.modules["datetime"]
        import datetime
        print(moxen.ms_to_date(0) == datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc))
        # Once fetched, the API is kept for the rest of the process.
        sys.modules["datetime"] = None
        print(moxen.ms_to_date(0).year, moxen.truncate_to_day(moxen.now_date()).hour)
    """)
    assert r.returncode == 0, r.stderr
    assert r.stdout.splitlines() == ["ImportError True"] * 4 + ["True", "1970 0"]
