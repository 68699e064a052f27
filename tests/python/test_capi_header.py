"""The header of moxen's C interface (include/moxen.h) itself: its lists
against the classes, the table's version and size, the ABI of version 1
pinned, the header compiled by a C compiler (its inline helpers, its
version check at import), and the ways Python code might try to fool
moxen_import() (a fake moxen in sys.modules, renamed or swapped classes,
another interpreter)."""
import ctypes
import shutil
import subprocess
import sys
import sysconfig
import textwrap

import pytest

import moxen
from capi_table import API, CLASS_IDS, HEADER, LISTS, Capi, DateTime, make
from support import FIELDS, MAX_SECONDS, MIN_SECONDS, RECORD_CLASSES, raises_exactly, run_python


# ----------------------------------------------------------------- the table

def test_table_version_and_classes():
    assert (API.version_major, API.version_minor) == (1, 0)
    assert API.size == ctypes.sizeof(Capi)
    for cls, class_id in CLASS_IDS.items():
        assert API.type(class_id) is cls
    for bad in (-1, len(CLASS_IDS), 2**31 - 1):
        raises_exactly(ValueError, f"{bad} is not a moxen class id", API.type, bad)
    assert API.check_interpreter() == 0


def test_header_lists_match_the_classes():
    for cls in RECORD_CLASSES:
        assert tuple(field for _, field in LISTS[cls.__name__]) == FIELDS[cls]


# ----------------------------------------- what Python code cannot fake

FAKES = {
    "a plain module": "types.ModuleType('moxen')",
    "another extension module": "__import__('_datetime')",
    "a module subclass with moxen's attributes": """type('M', (types.ModuleType,), {})('moxen')""",
    "not a module": "object()",
}


@pytest.mark.parametrize("fake", list(FAKES.values()), ids=list(FAKES))
def test_fake_moxen_in_sys_modules_is_refused(fake):
    r = run_python(f"""
        import sys, types
        fake = {fake}
        if isinstance(fake, types.ModuleType):
            import moxen
            fake.__dict__.update({{k: v for k, v in vars(moxen).items() if not k.startswith('__')}})
            del sys.modules['moxen']
        sys.modules['moxen'] = fake
        try:
            import moxen_testing
            print("imported")
        except ImportError as e:
            print(e)
    """)
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip() == "sys.modules['moxen'] is not the moxen extension module"


def test_renamed_and_swapped_classes_do_not_fool_moxen_testing():
    r = run_python("""
        import moxen
        TK, OS = moxen.TradeKind, moxen.OrderStatus
        moxen.TradeKind, moxen.OrderStatus = OS, TK
        TK.__name__, OS.__name__ = "OrderStatus", "TradeKind"
        TK.__qualname__, OS.__qualname__ = "OrderStatus", "TradeKind"
        import moxen_testing
        try:
            moxen_testing.make_pair(OS.Rejected, "c", "b", "q", 1, 2, 3)
        except TypeError as e:
            print(e)
        p = moxen_testing.make_pair(TK.Future, "c", "b", "q", 1, 2, 3)
        print(type(p.kind) is TK, p.kind == 1, moxen_testing.fields(p)["kind"] == TK.Future)
        try:
            moxen_testing.make_pair(5, "c", "b", "q", 1, 2, 3)
        except ValueError as e:
            print(e)
    """)
    assert r.returncode == 0, r.stderr
    assert r.stdout.splitlines() == [
        "argument 'kind': expected an int or a member of TradeKind",
        "True True True",
        "TradeKind has no member with value 5",
    ]


SUBINTERPRETER_CHILD = """
{imports}
SUB = '''
import os
try:
    import moxen_testing
    result = "imported"
except ImportError:
    result = "ImportError"
os.write(1, (result + "\\\\n").encode())
'''
import _testcapi
_testcapi.run_in_subinterp(SUB)
import datetime
import moxen
d = moxen.str_to_date("2024-01-01T00:00:00Z")
print(d.tzinfo is datetime.timezone.utc, d == datetime.datetime(2024, 1, 1, tzinfo=datetime.timezone.utc))
"""


@pytest.mark.parametrize("first", ["moxen, moxen_testing", "moxen"])
def test_moxen_testing_is_refused_in_another_interpreter(first):
    # The main interpreter has not imported datetime yet: a date-time made in
    # the sub-interpreter would take its datetime API from there.
    pytest.importorskip("_testcapi")
    r = run_python(SUBINTERPRETER_CHILD.replace("{imports}", f"import {first}"))
    assert r.returncode == 0, r.stderr
    assert r.stdout.splitlines() == ["ImportError", "True True"], r.stdout + r.stderr


# ------------------------------------------- the header from a C compiler

def c_compiler():
    cc = (sysconfig.get_config_var("CC") or "cc").split()[0]
    return shutil.which(cc) or shutil.which("cc") or shutil.which("gcc") or shutil.which("clang")


def build_extension(tmp_path, name, source, header=None):
    """Compiles a one-file C extension `name` against moxen.h (or a changed
    copy of it) and returns the directory it is in."""
    cc = c_compiler()
    if cc is None:
        pytest.skip("no C compiler")
    include = tmp_path / "include"
    include.mkdir()
    (include / "moxen.h").write_text(header or HEADER.read_text(encoding="utf-8"), encoding="utf-8")
    (tmp_path / f"{name}.c").write_text(textwrap.dedent(source), encoding="utf-8")
    suffix = sysconfig.get_config_var("EXT_SUFFIX")
    cmd = [cc, "-std=c11", "-Wall", "-Wextra", "-Werror", "-shared", "-fPIC", f"-I{include}",
           f"-I{sysconfig.get_paths()['include']}", str(tmp_path / f"{name}.c"), "-o", str(tmp_path / f"{name}{suffix}")]
    subprocess.run(cmd, check=True, capture_output=True, text=True)
    return tmp_path


PRODUCER = """
    #include <moxen.h>
    static const moxen_capi* api;
    static PyObject* one(PyObject* self, PyObject* unused) {
        moxen_position p = {.kind = MOXEN_TradeKind_Future, .code = MOXEN_TEXT("ETH"),
                            .side = MOXEN_TradeSide_Short, .volume = 1.5, .price = 2.5, .leverage = -3};
        (void)self; (void)unused;
        return api->make_position(&p);
    }
    static PyObject* floors(PyObject* self, PyObject* unused) {
        moxen_datetime a = moxen_datetime_from_unix_ms(-1), b = moxen_datetime_from_unix_ns(-1),
                       c = moxen_datetime_from_unix_ms(INT64_MIN), d = moxen_datetime_from_unix_ns(INT64_MAX);
        (void)self; (void)unused;
        return Py_BuildValue("((LI)(LI)(LI)(LI))", (long long)a.seconds, a.nanos, (long long)b.seconds, b.nanos,
                             (long long)c.seconds, c.nanos, (long long)d.seconds, d.nanos);
    }
    static PyMethodDef methods[] = {{"one", one, METH_NOARGS, NULL}, {"floors", floors, METH_NOARGS, NULL},
                                    {NULL, NULL, 0, NULL}};
    static struct PyModuleDef def = {PyModuleDef_HEAD_INIT, "NAME", NULL, -1, methods, NULL, NULL, NULL, NULL};
    PyMODINIT_FUNC PyInit_NAME(void) {
        api = moxen_import();
        if (api == NULL) return NULL;
        return PyModule_Create(&def);
    }
"""


def test_header_compiles_and_its_helpers_floor(tmp_path):
    where = build_extension(tmp_path, "producer_ok", PRODUCER.replace("NAME", "producer_ok"))
    r = run_python(f"""
        import sys; sys.path.insert(0, {str(where)!r})
        import moxen, producer_ok
        p = producer_ok.one()
        print(type(p) is moxen.Position, p.code, p.side == moxen.TradeSide.Short, p.leverage)
        print(producer_ok.floors())
    """)
    assert r.returncode == 0, r.stderr
    assert r.stdout.splitlines() == [
        "True ETH True -3",
        str(((-1, 999_000_000), (-1, 999_999_999), (-9223372036854776, 192_000_000),
             (9223372036, 854_775_807))),
    ]


@pytest.mark.parametrize("major, minor, accepted", [(1, 0, True), (1, 1, False), (2, 0, False), (0, 0, False)])
def test_incompatible_versions_are_refused_at_import(tmp_path, major, minor, accepted):
    header = HEADER.read_text(encoding="utf-8")
    header = header.replace("#define MOXEN_CAPI_VERSION_MAJOR 1", f"#define MOXEN_CAPI_VERSION_MAJOR {major}")
    header = header.replace("#define MOXEN_CAPI_VERSION_MINOR 0", f"#define MOXEN_CAPI_VERSION_MINOR {minor}")
    where = build_extension(tmp_path, "producer_v", PRODUCER.replace("NAME", "producer_v"), header)
    r = run_python(f"""
        import sys; sys.path.insert(0, {str(where)!r})
        try:
            import producer_v
            print("imported", producer_v.one().leverage)
        except ImportError as e:
            print(e)
    """)
    assert r.returncode == 0, r.stderr
    expected = "imported -3" if accepted else \
        f"moxen provides C interface 1.0, this extension was built for {major}.{minor}"
    assert r.stdout.strip() == expected


# ------------------------------------------------- version 1, pinned

def compilers():
    """Every C compiler at hand, each as C11 and as C++17."""
    found = []
    for c, cxx in (("gcc", "g++"), ("clang", "clang++")):
        if shutil.which(c):
            found.append([c, "-std=c11"])
        if shutil.which(cxx):
            found.append([cxx, "-std=c++17", "-x", "c++"])
    return found or pytest.skip("no C compiler")


def test_version_1_abi_is_pinned():
    pinned = HEADER.parents[1] / "tests" / "capi" / "abi_v1.c"
    for compiler in compilers():
        r = subprocess.run([*compiler, "-Wall", "-Wextra", "-Werror", "-pedantic", "-fsyntax-only",
                            f"-I{HEADER.parent}", f"-I{sysconfig.get_paths()['include']}", str(pinned)],
                           capture_output=True, text=True)
        assert r.returncode == 0, (compiler, r.stderr)
    # The table as moxen fills it has the pinned size too.
    assert API.size == 120 and ctypes.sizeof(Capi) == 120


LEAP_PRODUCER = """
    #include <moxen.h>
    static PyObject* is_valid(PyObject* self, PyObject* args) {
        long long seconds; unsigned int nanos;
        (void)self;
        if (!PyArg_ParseTuple(args, "LI", &seconds, &nanos)) return NULL;
        moxen_datetime d = {seconds, nanos};
        return PyBool_FromLong(moxen_datetime_is_valid(d));
    }
    static PyMethodDef methods[] = {{"is_valid", is_valid, METH_VARARGS, NULL}, {NULL, NULL, 0, NULL}};
    static struct PyModuleDef def = {PyModuleDef_HEAD_INIT, "leap_rule", NULL, 0, methods, NULL, NULL, NULL, NULL};
    PyMODINIT_FUNC PyInit_leap_rule(void) { return PyModuleDef_Init(&def); }
"""


def test_header_leap_second_rule_agrees_with_moxen_before_and_after_1970(tmp_path):
    where = build_extension(tmp_path, "leap_rule", LEAP_PRODUCER)
    sys.path.insert(0, str(where))
    try:
        import leap_rule
    finally:
        sys.path.remove(str(where))
    cases = [(s, n) for s in (-121, -61, -60, -59, -2, -1, 0, 1, 58, 59, 60, 119, 1483228799,
                              MIN_SECONDS, MIN_SECONDS + 59, MAX_SECONDS, MAX_SECONDS + 1, MIN_SECONDS - 1,
                              -2**63, 2**63 - 1)
             for n in (0, 999_999_999, 1_000_000_000, 1_999_999_999, 2_000_000_000, 2**32 - 1)]
    for seconds, nanos in cases:
        try:
            make(moxen.Order, create_time=DateTime(seconds, nanos))
            accepted = True
        except ValueError:
            accepted = False
        assert leap_rule.is_valid(seconds, nanos) is accepted, (seconds, nanos)
    assert leap_rule.is_valid(-1, 1_000_000_000)  # 1969-12-31T23:59:60Z
