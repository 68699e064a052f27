"""Reading records back through moxen's C interface (include/moxen.h):
what make_* was given comes back bit for bit, texts point into the record,
anything but the reader's own class is refused; and the safety of instances
that moxen did not fill (zero-filled memory, stored values outside an
enumeration or the calendar)."""
import ctypes
import datetime
import struct as struct_module

import pytest
from hypothesis import given, settings, strategies as st

import moxen
import moxen_testing
from capi_table import API, CLASS_IDS, LISTS, STRUCTS, UTC, DateTime, Text, make, make_from, record_for
from support import ENUM_MEMBERS, MAX_SECONDS, MIN_SECONDS, RECORD_CLASSES, TIMESTAMP_FAILED, at, raises_exactly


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
    # Either side of the hours since the epoch that a record keeps (24 bits,
    # signed, but for hour 0).
    st.sampled_from([(hour * 3600 + second, 0) for hour in (2**23 - 1, 2**23, -(2**23), -(2**23) - 1, 0, -1, 1)
                     for second in (0, 3599)]),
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


def open_time_offsets():
    """Where a Candle's open_time keeps its month, its day and the lowest
    byte of its hours since the epoch: 1970-03-04 (day 62, hour 1488 =
    0x5D0) differs from the epoch in these bytes and the next hours byte
    alone."""
    header = object.__basicsize__
    month, day, hours, _ = (header + i for i, (a, b) in enumerate(zip(candle_bytes(), candle_bytes(62 * 86400)))
                            if a != b)
    return month, day, hours


def test_datetime_fields_no_maker_wrote_fail_the_read():
    header = object.__basicsize__
    zero = zero_filled(moxen.Candle)
    assert candle_bytes() == ctypes.string_at(id(zero), moxen.Candle.__basicsize__)[header:]
    month, day, _ = open_time_offsets()
    for changes in [{month: 12}, {day: 31}, {month: 255}, {month: 1, day: 29}]:  # the last one February 30th
        record = zero_filled(moxen.Candle)
        for where, value in changes.items():
            ctypes.c_uint8.from_address(id(record) + where).value = value
        raises_exactly(ValueError, TIMESTAMP_FAILED, getattr, record, "open_time")
        assert record.close_time == at(1970, 1, 1)


def test_native_read_of_a_datetime_no_maker_wrote():
    """Beside its fields a date-time keeps its hours since the epoch, which a
    native read goes by (only moxen's makers write both, so they agree); 0
    keeps none, and the read computes the instant from the fields. Where the
    two disagree in memory that no maker wrote, a native read gives the kept
    hours' instant and a Python read the fields' datetime. Nothing fails or
    overflows."""
    month, day, hours = open_time_offsets()
    cases = [({hours: 24}, 86400, at(1970, 1, 1)),                  # the hours say 1970-01-02
             ({month: 2, day: 3}, 62 * 86400, at(1970, 3, 4)),      # none kept: the fields say 1970-03-04
             ({hours: 24, month: 2, day: 3}, 86400, at(1970, 3, 4))]
    for changes, native, python in cases:
        record = zero_filled(moxen.Candle)
        for where, value in changes.items():
            ctypes.c_uint8.from_address(id(record) + where).value = value
        out = read_back(moxen.Candle, record)
        assert (out.open_time.seconds, out.open_time.nanos, out.close_time.seconds) == (native, 0, 0)
        assert (record.open_time, record.close_time) == (python, at(1970, 1, 1))
    # Every byte of open_time set, with and without kept hours: some instant, never a crash.
    for kept in (b"\xff\xff\xff", b"\x00\x00\x00"):
        record = zero_filled(moxen.Candle)
        ctypes.memset(id(record) + month - 4, 0xFF, 16)
        ctypes.memmove(id(record) + hours, kept, 3)
        out = read_back(moxen.Candle, record)
        assert out.open_time.nanos == 0xFFFFFFFF and isinstance(out.open_time.seconds, int)
        raises_exactly(ValueError, TIMESTAMP_FAILED, getattr, record, "open_time")


@pytest.mark.parametrize("cls", list(ENUM_MEMBERS), ids=lambda c: c.__name__)
def test_enum_instance_outside_its_class_never_indexes_a_table(cls):
    member = zero_filled(cls)
    assert member == 0 and repr(member) == f"{cls.__name__}.{ENUM_MEMBERS[cls][0]}"
    # The stored byte follows the object header.
    ctypes.c_uint8.from_address(id(member) + object.__basicsize__).value = 200
    assert repr(member) == f"{cls.__name__}(200)" and str(member) == repr(member)
    assert int(member) == 200 and member == 200 and member != 0
    assert API.enum_value(CLASS_IDS[cls], member) == 200


