"""moxen's C interface (include/moxen.h) as a native producer reaches it,
for the tests of the C interface: the function table behind moxen's module
definition, found the way moxen_import() finds it, and the plain C structs
of the header, built with ctypes from the header's own field lists, so a
field added there is tested without an edit."""
import ctypes
import datetime
import pathlib
import re

import moxen
import moxen_testing
from support import ENUM_MEMBERS, RECORD_CLASSES, make_record

HEADER = pathlib.Path(__file__).resolve().parents[2] / "include" / "moxen.h"
UTC = datetime.timezone.utc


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
    return make_record(cls)


def as_c_datetime(d):
    delta = d - datetime.datetime(1970, 1, 1, tzinfo=UTC)
    seconds = delta.days * 86400 + delta.seconds
    return DateTime(seconds, delta.microseconds * 1000)
