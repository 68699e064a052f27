"""moxen's C interface (include/moxen.h), called from outside exactly as a
native producer calls it: through the function table behind moxen's module
definition, with the plain C structs of the header. The structs are built
with ctypes from the header's own field lists, so a field added there is
tested here without an edit.

Also the ways Python code might try to fool a producer (a fake moxen in
sys.modules, renamed or swapped classes, another interpreter) and the
safety of instances that moxen did not fill (zero-filled memory, stored
values outside an enumeration)."""
import ctypes
import datetime
import pathlib
import re
import shutil
import subprocess
import sys
import sysconfig
import textwrap
import tracemalloc

import pytest

import moxen
import moxen_testing
from support import (ENUM_MEMBERS, FIELDS, RECORD_CLASSES, TIMESTAMP_FAILED, at, raises_exactly, run_python,
                     year_out_of_range)

HEADER = pathlib.Path(__file__).resolve().parents[2] / "include" / "moxen.h"
UTC = datetime.timezone.utc
MIN_SECONDS, MAX_SECONDS = -8334601228800, 8210266876799


# ------------------------------------------------- the header, read as data

C_KINDS = {"moxen_text": "TEXT", "double": "FLOAT64", "int64_t": "INT64", "int32_t": "INT32",
           "moxen_datetime": "DATETIME"}


def header_lists():
    """{record name: [(kind, field), ...]} from the structs of moxen.h as a C
    user reads them; an enumeration member (uint8_t) is named by its comment."""
    text = HEADER.read_text(encoding="utf-8")
    out = {}
    for name in ("Pair", "Candle", "Order", "Position"):
        body = re.search(rf"typedef struct moxen_{name.lower()} {{(.*?)\n}} moxen_{name.lower()};", text, re.S).group(1)
        fields = []
        for ctype, field, comment in re.findall(r"^\s*(\w+) (\w+);(?:\s*/\* (\w+))?", body, re.M):
            fields.append((C_KINDS[ctype] if ctype != "uint8_t" else comment, field))
        out[name] = fields
    return out


LISTS = header_lists()


class Text(ctypes.Structure):
    _fields_ = [("data", ctypes.c_char_p), ("size", ctypes.c_size_t)]


class DateTime(ctypes.Structure):
    _fields_ = [("seconds", ctypes.c_int64), ("nanos", ctypes.c_uint32)]


C_TYPES = {"TEXT": Text, "FLOAT64": ctypes.c_double, "INT64": ctypes.c_int64, "INT32": ctypes.c_int32,
           "DATETIME": DateTime}
STRUCTS = {
    name: type(f"moxen_{name.lower()}", (ctypes.Structure,),
               {"_fields_": [(field, C_TYPES.get(kind, ctypes.c_uint8)) for kind, field in fields]})
    for name, fields in LISTS.items()
}
CLASS_IDS = {cls: i for i, cls in enumerate(list(ENUM_MEMBERS) + list(RECORD_CLASSES))}

P = ctypes.c_void_p
MAKER = ctypes.PYFUNCTYPE(ctypes.py_object, P)
READER = ctypes.PYFUNCTYPE(ctypes.c_int, ctypes.py_object, P)


class Capi(ctypes.Structure):
    _fields_ = [
        ("version_major", ctypes.c_uint16), ("version_minor", ctypes.c_uint16), ("size", ctypes.c_uint32),
        ("check_interpreter", ctypes.PYFUNCTYPE(ctypes.c_int)),
        ("type", ctypes.PYFUNCTYPE(ctypes.py_object, ctypes.c_int)),
        ("make_pair", MAKER), ("make_candle", MAKER), ("make_order", MAKER), ("make_position", MAKER),
        ("make_enum", ctypes.PYFUNCTYPE(ctypes.py_object, ctypes.c_int, ctypes.c_int)),
        ("enum_value", ctypes.PYFUNCTYPE(ctypes.c_int, ctypes.c_int, ctypes.py_object)),
        ("datetime_from_text", ctypes.PYFUNCTYPE(ctypes.c_int, ctypes.c_char_p, ctypes.c_size_t, P)),
        ("datetime_from_python", ctypes.PYFUNCTYPE(ctypes.c_int, ctypes.py_object, P)),
        ("read_pair", READER), ("read_candle", READER), ("read_order", READER), ("read_position", READER),
    ]


def capi():
    """The table, found the way moxen_import() finds it."""
    get_def = ctypes.pythonapi.PyModule_GetDef
    get_def.restype, get_def.argtypes = P, [ctypes.py_object]
    definition = get_def(moxen)
    words = (ctypes.c_void_p * 16).from_address(definition)
    # m_name and m_doc follow the definition's base (an object header and three words).
    base = 2 * ctypes.sizeof(P) + 3 * ctypes.sizeof(P)
    name, doc = words[base // 8], words[base // 8 + 1]
    assert ctypes.string_at(name) == b"moxen"
    assert ctypes.string_at(doc) == b""
    table = ctypes.c_void_p.from_address(doc + 8).value
    return Capi.from_address(table)


API = capi()


def make(cls, **changes):
    """A record made through the table, from the values of moxen_testing's
    record of the same fields (see make_from)."""
    return make_from(cls, struct_of(cls, **changes))


def struct_of(cls, **changes):
    fields = moxen_testing.fields(record_for(cls))
    struct = STRUCTS[cls.__name__]()
    keep = []  # the bytes the Text fields point to
    for kind, name in LISTS[cls.__name__]:
        value = changes.get(name, fields[name])
        if kind == "TEXT":
            data = value.encode("utf-8", "surrogatepass") if isinstance(value, str) else value
            keep.append(data)
            size = changes.get(name + ".size", len(data) if data is not None else 0)
            setattr(struct, name, Text(data, size))
        elif kind == "DATETIME":
            setattr(struct, name, value if isinstance(value, DateTime) else as_c_datetime(value))
        elif kind in C_TYPES:
            setattr(struct, name, value)
        else:
            setattr(struct, name, int(value))
    struct._keep = keep
    return struct


def make_from(cls, struct):
    return getattr(API, f"make_{cls.__name__.lower()}")(ctypes.addressof(struct))


def record_for(cls):
    from support import make_record
    return make_record(cls)


def as_c_datetime(d):
    delta = d - datetime.datetime(1970, 1, 1, tzinfo=UTC)
    seconds = delta.days * 86400 + delta.seconds
    return DateTime(seconds, delta.microseconds * 1000)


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


@pytest.mark.parametrize("cls", RECORD_CLASSES, ids=lambda c: c.__name__)
def test_records_made_through_the_table_read_back(cls):
    original = record_for(cls)
    made = make(cls)
    assert type(made) is cls
    assert moxen_testing.fields(made) == moxen_testing.fields(original)


def test_every_field_kind_round_trips():
    long_code = "长" * 40 + "\x00end"
    made = make(moxen.Candle, code=long_code, trades=-2**63, high=float("inf"),
                open_time=DateTime(MIN_SECONDS, 0), close_time=DateTime(-1, 999_999_999), interval=4)
    assert made.code == long_code
    assert made.trades == -2**63 and made.high == float("inf")
    assert made.interval == moxen.CandleInterval.Day1
    assert made.close_time == at(1969, 12, 31, 23, 59, 59, 999999)
    raises_exactly(ValueError, year_out_of_range(-262143), getattr, made, "open_time")
    position = make(moxen.Position, leverage=-2**31)
    assert position.leverage == -2**31


def test_leap_second_and_range_edges_are_accepted():
    leap = DateTime(1483228799, 1_500_000_000)  # 2016-12-31T23:59:60.5Z
    with pytest.warns(UserWarning):
        assert make(moxen.Order, create_time=leap).create_time == at(2016, 12, 31, 23, 59, 59, 500000)
    last = make(moxen.Order, create_time=DateTime(MAX_SECONDS, 1_999_999_999))
    raises_exactly(ValueError, year_out_of_range(262142), getattr, last, "create_time")


def test_unix_time_helpers_of_the_header_floor():
    # The header's inline helpers, as a C compiler sees them, are checked by
    # test_header_compiles_and_its_helpers_floor; here the same values
    # through the table's text reader.
    out = DateTime()
    for text, expected in [("1969-12-31T23:59:59.999999999Z", (-1, 999_999_999)),
                           ("1970-01-01T00:00:00Z", (0, 0)),
                           ("2016-12-31T23:59:60.25Z", (1483228799, 1_250_000_000)),
                           ("0000-01-01T00:00:00+01:00", (-62167222800, 0))]:
        data = text.encode()
        assert API.datetime_from_text(data, len(data), ctypes.addressof(out)) == 0
        assert (out.seconds, out.nanos) == expected
    for text, message in [("2024-01-02", "premature end of input"), ("2024-13-01T00:00:00Z", "input is out of range")]:
        raises_exactly(ValueError, message, API.datetime_from_text, text.encode(), len(text), ctypes.addressof(out))
    raises_exactly(ValueError, "text pointer is NULL but its size is 3", API.datetime_from_text, None, 3,
                   ctypes.addressof(out))
    assert API.datetime_from_python(at(1969, 12, 31, 23, 59, 59, 1), ctypes.addressof(out)) == 0
    assert (out.seconds, out.nanos) == (-1, 1000)
    raises_exactly(ValueError, "expected datetime.timezone.utc", API.datetime_from_python,
                   datetime.datetime(2024, 1, 1, tzinfo=datetime.timezone(datetime.timedelta(hours=1))),
                   ctypes.addressof(out))


# ---------------------------------------------------------- refusals

ROUNDS = 2000  # calls per measurement of memory growth


def least_growth(call):
    """The least growth of traced memory over three rounds of ROUNDS calls:
    caches warmed by the first calls grow once, a leak grows every round."""
    tracemalloc.start()
    try:
        growth = []
        for _ in range(3):
            before = tracemalloc.get_traced_memory()[0]
            for _ in range(ROUNDS):
                call()
            growth.append(tracemalloc.get_traced_memory()[0] - before)
    finally:
        tracemalloc.stop()
    return min(growth)

BAD_UTF8 = {
    "stray continuation": b"\x80", "overlong NUL": b"\xc0\x80", "overlong 3-byte": b"\xe0\x80\xaf",
    "surrogate": b"\xed\xa0\x80", "above U+10FFFF": b"\xf4\x90\x80\x80", "cut short": b"BTC\xe2\x88",
    "invalid lead": b"\xff", "long then bad": b"A" * 40 + b"\xfe",
}
REFUSALS = [
    *[(moxen.Pair, {"quote": bad}, "Pair.quote: text is not valid UTF-8") for bad in BAD_UTF8.values()],
    (moxen.Order, {"id": None, "id.size": 5}, "Order.id: text pointer is NULL but its size is 5"),
    (moxen.Pair, {"kind": 2}, "Pair.kind: 2 is not a value of TradeKind (0 to 1)"),
    (moxen.Order, {"status": 255}, "Order.status: 255 is not a value of OrderStatus (0 to 5)"),
    (moxen.Candle, {"interval": 5}, "Candle.interval: 5 is not a value of CandleInterval (0 to 4)"),
    (moxen.Position, {"side": 2}, "Position.side: 2 is not a value of TradeSide (0 to 1)"),
    *[(moxen.Candle, {"close_time": DateTime(s, n)},
       f"Candle.close_time: not a date-time moxen can hold (seconds {s}, nanoseconds {n})")
      for s, n in [(MIN_SECONDS - 1, 0), (MAX_SECONDS + 1, 0), (-2**63, 0), (0, 2_000_000_000),
                   (0, 1_000_000_000), (58, 1_000_000_000), (2**63 - 1, 0)]],
]


@pytest.mark.serial
@pytest.mark.parametrize("cls, changes, message", REFUSALS, ids=[m for _, _, m in REFUSALS])
def test_bad_fields_are_refused_and_nothing_is_kept(cls, changes, message):
    struct = struct_of(cls, **changes)
    raises_exactly(ValueError, message, make_from, cls, struct)
    def refuse():
        with pytest.raises(ValueError):
            make_from(cls, struct)
    grown = least_growth(refuse)
    assert grown < ROUNDS * 8, grown  # less than any one block kept per call


def test_first_bad_field_in_order_is_named():
    struct = struct_of(moxen.Order, id=b"\xff", kind=9, create_time=DateTime(0, 2_000_000_000))
    raises_exactly(ValueError, "Order.id: text is not valid UTF-8", make_from, moxen.Order, struct)


@pytest.mark.serial
def test_made_and_dropped_records_free_their_texts():
    struct = struct_of(moxen.Pair, code="C" * 100, base="B" * 17, quote="Q" * 16)
    make_from(moxen.Pair, struct)
    grown = least_growth(lambda: make_from(moxen.Pair, struct))
    assert grown < ROUNDS * 8, grown


# ------------------------------------------------------------- readers

def read_back(cls, record):
    """The struct that read_<record> fills from `record`."""
    out = STRUCTS[cls.__name__]()
    assert getattr(API, f"read_{cls.__name__.lower()}")(record, ctypes.addressof(out)) == 0
    return out


def text_address(t):
    return ctypes.c_void_p.from_buffer(t, Text.data.offset).value  # not c_char_p's copy up to a NUL


def text_bytes(t):
    return ctypes.string_at(text_address(t), t.size) if t.size else b""


def c_values(cls, struct):
    """A struct's fields as comparable Python values: texts as their bytes,
    floats as their bits (NaN payloads included), date-times as pairs."""
    values = []
    for kind, name in LISTS[cls.__name__]:
        v = getattr(struct, name)
        if kind == "TEXT":
            values.append(text_bytes(v))
        elif kind == "DATETIME":
            values.append((v.seconds, v.nanos))
        elif kind == "FLOAT64":
            values.append(struct_module.pack("<d", v))
        else:
            values.append(v)
    return values


import struct as struct_module  # noqa: E402  (the name `struct` is taken by locals above)

from hypothesis import given, settings, strategies as st  # noqa: E402

# Texts of every length class a record stores differently: empty, up to 8
# bytes, up to the 16 kept inline, and longer ones in a block of their own.
TEXTS = st.one_of(st.text(max_size=3), st.text(min_size=5, max_size=16), st.text(min_size=12, max_size=80)).map(
    lambda t: t.encode("utf-8", "surrogatepass")).filter(lambda b: _valid_utf8(b))


def _valid_utf8(b):
    try:
        b.decode("utf-8")
        return True
    except UnicodeDecodeError:
        return False


def _leap_second():
    minute = st.integers(MIN_SECONDS // 60 + 1, (MAX_SECONDS - 59) // 60)
    return st.tuples(minute.map(lambda m: m * 60 + 59), st.integers(1_000_000_000, 1_999_999_999))


DATETIMES = st.one_of(
    st.tuples(st.integers(MIN_SECONDS, MAX_SECONDS), st.integers(0, 999_999_999)),
    st.sampled_from([(MIN_SECONDS, 0), (MAX_SECONDS, 1_999_999_999), (-1, 1_000_000_000), (0, 0),
                     (-1, 999_999_999), (59, 1_999_999_999)]),
    _leap_second(),
)
STRATEGIES = {
    "TEXT": TEXTS,
    "FLOAT64": st.floats(allow_nan=True, allow_infinity=True) | st.sampled_from([-0.0, 5e-324, 1.7976931348623157e308]),
    "INT64": st.integers(-2**63, 2**63 - 1),
    "INT32": st.integers(-2**31, 2**31 - 1),
    "DATETIME": DATETIMES,
}


def random_struct(cls):
    def build(values):
        struct = STRUCTS[cls.__name__]()
        struct._keep = []
        for (kind, name), value in zip(LISTS[cls.__name__], values):
            if kind == "TEXT":
                struct._keep.append(value)
                setattr(struct, name, Text(value, len(value)))
            elif kind == "DATETIME":
                setattr(struct, name, DateTime(*value))
            else:
                setattr(struct, name, value)
        return struct
    parts = [STRATEGIES[kind] if kind in STRATEGIES else st.integers(0, len(ENUM_MEMBERS[getattr(moxen, kind)]) - 1)
             for kind, _ in LISTS[cls.__name__]]
    return st.tuples(*parts).map(build)


@pytest.mark.parametrize("cls", RECORD_CLASSES, ids=lambda c: c.__name__)
def test_read_gives_back_what_make_was_given(cls):
    @settings(max_examples=300, deadline=None)
    @given(random_struct(cls))
    def round_trip(given_struct):
        record = make_from(cls, given_struct)
        assert c_values(cls, read_back(cls, record)) == c_values(cls, given_struct)
    round_trip()


def test_read_texts_point_into_the_record():
    record = make(moxen.Pair, code="C" * 100, base="比特币", quote="")
    out = read_back(moxen.Pair, record)
    assert text_bytes(out.code) == b"C" * 100
    assert text_address(out.code) == text_address(read_back(moxen.Pair, record).code)  # the record's own bytes
    assert (out.quote.size, text_bytes(out.base)) == (0, "比特币".encode())


def test_zero_filled_record_reads_as_zeros():
    out = read_back(moxen.Order, zero_filled(moxen.Order))
    assert c_values(moxen.Order, out) == c_values(moxen.Order, STRUCTS["Order"]())


@pytest.mark.parametrize("cls", RECORD_CLASSES, ids=lambda c: c.__name__)
def test_read_refuses_anything_but_its_own_class(cls):
    other = next(c for c in RECORD_CLASSES if c is not cls)
    reader = getattr(API, f"read_{cls.__name__.lower()}")
    out = STRUCTS[cls.__name__]()
    before = bytes(out)
    for wrong, shown in [(record_for(other), other.__name__), (moxen.TradeKind.Spot, "TradeKind"),
                         (None, "NoneType"), (cls, "type"), (moxen_testing.fields(record_for(cls)), "dict")]:
        raises_exactly(TypeError, f"expected a {cls.__name__} record, got '{shown}'",
                       reader, wrong, ctypes.addressof(out))
    assert bytes(out) == before  # nothing written on a refusal


# --------------------------------------------------------- enumerations

@pytest.mark.parametrize("cls", list(ENUM_MEMBERS), ids=lambda c: c.__name__)
def test_enum_values_both_ways(cls):
    class_id = CLASS_IDS[cls]
    for value, name in enumerate(ENUM_MEMBERS[cls]):
        made = API.make_enum(class_id, value)
        assert type(made) is cls and made == getattr(cls, name) and made is not getattr(cls, name)
        assert API.enum_value(class_id, getattr(cls, name)) == value
    n = len(ENUM_MEMBERS[cls])
    for bad in (-1, n, 256):
        raises_exactly(ValueError, f"{cls.__name__} has no member with value {bad}", API.make_enum, class_id, bad)
    for other in (0, True, moxen.Pair if class_id else moxen.TradeKind.Spot):
        raises_exactly(TypeError, f"expected a member of {cls.__name__}, got '{type(other).__name__}'"
                       if not isinstance(other, type) else
                       f"expected a member of {cls.__name__}, got 'type'", API.enum_value, class_id, other)


def test_enum_functions_refuse_record_class_ids():
    for class_id in (CLASS_IDS[moxen.Pair], -1, 99):
        raises_exactly(ValueError, f"{class_id} is not the id of a moxen enumeration", API.make_enum, class_id, 0)


# ------------------------------------------- instances moxen did not fill

def zero_filled(cls):
    alloc = ctypes.pythonapi.PyType_GenericAlloc
    alloc.restype, alloc.argtypes = ctypes.py_object, [ctypes.py_object, ctypes.c_ssize_t]
    return alloc(cls, 0)


ZERO_VALUES = {"TEXT": "", "FLOAT64": 0.0, "INT64": 0, "INT32": 0,
               "DATETIME": datetime.datetime(1970, 1, 1, tzinfo=UTC)}


@pytest.mark.parametrize("cls", RECORD_CLASSES, ids=lambda c: c.__name__)
def test_zero_filled_record_is_valid(cls):
    for _ in range(3):
        record = zero_filled(cls)
        assert type(record) is cls
        for kind, field in LISTS[cls.__name__]:
            value = getattr(record, field)
            if kind in ZERO_VALUES:
                assert value == ZERO_VALUES[kind] and type(value) is type(ZERO_VALUES[kind])
            else:
                assert value == 0 and repr(value) == f"{kind}.{ENUM_MEMBERS[getattr(moxen, kind)][0]}"
        del record


def candle_bytes(open_seconds=0):
    """The bytes after the object header of a Candle whose every field is
    zero, empty or the epoch, except open_time."""
    zeros = {name: 0 for name in ("kind", "interval", "open", "high", "low", "close", "volume", "amount", "trades")}
    record = make(moxen.Candle, code="", open_time=DateTime(open_seconds, 0), close_time=DateTime(0, 0), **zeros)
    return ctypes.string_at(id(record), moxen.Candle.__basicsize__)[object.__basicsize__:]


def test_datetime_fields_no_maker_wrote_fail_the_read():
    header = object.__basicsize__
    zero = zero_filled(moxen.Candle)
    assert candle_bytes() == ctypes.string_at(id(zero), moxen.Candle.__basicsize__)[header:]
    # open_time 1970-03-04 differs from the epoch in its month and its day alone.
    month, day = (header + i for i, (a, b) in enumerate(zip(candle_bytes(), candle_bytes(62 * 86400))) if a != b)
    for changes in [{month: 12}, {day: 31}, {month: 255}, {month: 1, day: 29}]:  # the last one February 30th
        record = zero_filled(moxen.Candle)
        for where, value in changes.items():
            ctypes.c_uint8.from_address(id(record) + where).value = value
        raises_exactly(ValueError, TIMESTAMP_FAILED, getattr, record, "open_time")
        assert record.close_time == at(1970, 1, 1)


@pytest.mark.parametrize("cls", list(ENUM_MEMBERS), ids=lambda c: c.__name__)
def test_enum_instance_outside_its_class_never_indexes_a_table(cls):
    member = zero_filled(cls)
    assert member == 0 and repr(member) == f"{cls.__name__}.{ENUM_MEMBERS[cls][0]}"
    # The stored byte follows the object header.
    ctypes.c_uint8.from_address(id(member) + object.__basicsize__).value = 200
    assert repr(member) == f"{cls.__name__}(200)" and str(member) == repr(member)
    assert int(member) == 200 and member == 200 and member != 0
    assert API.enum_value(CLASS_IDS[cls], member) == 200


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
