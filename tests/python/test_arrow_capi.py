"""moxen_arrow against Arrow structs built by hand with ctypes, the way a
careless or hostile producer or consumer would use them: malformed arrays
(wrong buffer counts, offsets out of order, lengths and offsets out of
range, null counts that lie, views and dictionary indices that point
outside), failing streams, and a consumer that moves children out, releases
in any order and reads on another thread without the interpreter lock.

Only ctypes: these tests need no Arrow library, so the sanitizer run covers
them."""
import ctypes
import errno
import struct
import sys
import threading

import pytest

import moxen
import moxen_arrow
import moxen_testing
from support import FIELDS, SANITIZED, interpreter_text, make_record, raises_exactly, retyped, run_python

i64 = ctypes.c_int64


class ArrowSchema(ctypes.Structure):
    pass


class ArrowArray(ctypes.Structure):
    pass


class ArrowArrayStream(ctypes.Structure):
    pass


SCHEMA_RELEASE = ctypes.CFUNCTYPE(None, ctypes.POINTER(ArrowSchema))
ARRAY_RELEASE = ctypes.CFUNCTYPE(None, ctypes.POINTER(ArrowArray))
ArrowSchema._fields_ = [
    ("format", ctypes.c_char_p), ("name", ctypes.c_char_p), ("metadata", ctypes.c_char_p), ("flags", i64),
    ("n_children", i64), ("children", ctypes.POINTER(ctypes.POINTER(ArrowSchema))),
    ("dictionary", ctypes.POINTER(ArrowSchema)), ("release", SCHEMA_RELEASE), ("private_data", ctypes.c_void_p),
]
ArrowArray._fields_ = [
    ("length", i64), ("null_count", i64), ("offset", i64), ("n_buffers", i64), ("n_children", i64),
    ("buffers", ctypes.POINTER(ctypes.c_void_p)), ("children", ctypes.POINTER(ctypes.POINTER(ArrowArray))),
    ("dictionary", ctypes.POINTER(ArrowArray)), ("release", ARRAY_RELEASE), ("private_data", ctypes.c_void_p),
]
GET_SCHEMA = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.POINTER(ArrowArrayStream), ctypes.POINTER(ArrowSchema))
GET_NEXT = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.POINTER(ArrowArrayStream), ctypes.POINTER(ArrowArray))
GET_LAST_ERROR = ctypes.CFUNCTYPE(ctypes.c_void_p, ctypes.POINTER(ArrowArrayStream))
STREAM_RELEASE = ctypes.CFUNCTYPE(None, ctypes.POINTER(ArrowArrayStream))
ArrowArrayStream._fields_ = [
    ("get_schema", GET_SCHEMA), ("get_next", GET_NEXT), ("get_last_error", GET_LAST_ERROR),
    ("release", STREAM_RELEASE), ("private_data", ctypes.c_void_p),
]

capsule_new = ctypes.pythonapi.PyCapsule_New
capsule_new.restype, capsule_new.argtypes = ctypes.py_object, [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p]
capsule_pointer = ctypes.pythonapi.PyCapsule_GetPointer
capsule_pointer.restype, capsule_pointer.argtypes = ctypes.c_void_p, [ctypes.py_object, ctypes.c_char_p]


# ------------------------------------------------------ a hand-made producer

class Releases:
    """Counts the release calls per struct; each release marks its struct
    released, as the interface asks."""

    def __init__(self):
        self.counts = {}
        self.schema = SCHEMA_RELEASE(self._release)
        self.array = ARRAY_RELEASE(self._release)

    def _release(self, pointer):
        address = ctypes.addressof(pointer.contents)
        self.counts[address] = self.counts.get(address, 0) + 1
        pointer.contents.release = type(pointer.contents.release)()


class Built:
    """Keeps alive everything the hand-made structs point to."""

    def __init__(self):
        self.keep = []
        self.releases = Releases()

    def buf(self, data):
        if data is None:
            return None
        b = ctypes.create_string_buffer(bytes(data), len(data) + 8)
        self.keep.append(b)
        return ctypes.addressof(b)

    def schema(self, fmt, name=None, children=(), dictionary=None):
        s = ArrowSchema(fmt.encode(), name.encode() if name else None, None, 0, len(children), None, None,
                        self.releases.schema, None)
        if children:
            ptrs = (ctypes.POINTER(ArrowSchema) * len(children))(*[ctypes.pointer(c) for c in children])
            self.keep.append(ptrs)
            s.children = ptrs
        if dictionary is not None:
            s.dictionary = ctypes.pointer(dictionary)
        self.keep.append(s)
        return s

    def array(self, length, buffers, null_count=0, offset=0, children=(), dictionary=None, n_buffers=None,
              n_children=None):
        bufs = (ctypes.c_void_p * max(1, len(buffers)))(*[self.buf(b) for b in buffers])
        self.keep.append(bufs)
        a = ArrowArray(length, null_count, offset, len(buffers) if n_buffers is None else n_buffers,
                       len(children) if n_children is None else n_children, bufs, None, None,
                       self.releases.array, None)
        if children:
            ptrs = (ctypes.POINTER(ArrowArray) * len(children))(*[ctypes.pointer(c) for c in children])
            self.keep.append(ptrs)
            a.children = ptrs
        if dictionary is not None:
            a.dictionary = ctypes.pointer(dictionary)
        self.keep.append(a)
        return a


def pack(fmt, values):
    return struct.pack(f"<{len(values)}{fmt}", *values)


def utf8_buffers(texts):
    offsets, data = [0], b""
    for t in texts:
        data += t
        offsets.append(len(data))
    return pack("i", offsets), data


# A Position has a column of each storage: dictionary, text, double, int32.
POSITION = [("kind", "c"), ("code", "u"), ("side", "c"), ("volume", "g"), ("price", "g"), ("leverage", "i")]


def position_columns(b, n=3, **replace):
    """Schemas and arrays of n good Position rows, with columns replaced by
    (schema, array) pairs from `replace`."""
    schemas, arrays = [], []
    for name, fmt in POSITION:
        if name in replace:
            s, a = replace[name]
        elif fmt == "c":
            names = [b"Long", b"Short"] if name == "side" else [b"Spot", b"Future"]
            offsets, data = utf8_buffers(names)
            s = b.schema("c", name, dictionary=b.schema("u"))
            a = b.array(n, [None, pack("b", [i % 2 for i in range(n)])],
                        dictionary=b.array(2, [None, offsets, data]))
        elif fmt == "u":
            offsets, data = utf8_buffers([f"P{i}".encode() for i in range(n)])
            s, a = b.schema("u", name), b.array(n, [None, offsets, data])
        elif fmt == "g":
            s, a = b.schema("g", name), b.array(n, [None, pack("d", [1.5 * i for i in range(n)])])
        else:
            s, a = b.schema("i", name), b.array(n, [None, pack("i", list(range(n)))])
        schemas.append(s)
        arrays.append(a)
    return schemas, arrays


class Data:
    """An object offering one hand-made batch through __arrow_c_array__."""

    def __init__(self, schema, array):
        self.schema_struct, self.array_struct = schema, array

    def __arrow_c_array__(self, requested_schema=None):
        return (capsule_new(ctypes.addressof(self.schema_struct), b"arrow_schema", None),
                capsule_new(ctypes.addressof(self.array_struct), b"arrow_array", None))


def positions(b, n=3, top=None, **replace):
    schemas, arrays = position_columns(b, n, **replace)
    schema = b.schema("+s", "", children=schemas)
    array = b.array(n, [None], children=arrays, **(top or {}))
    return Data(schema, array)


def test_a_hand_made_batch_is_read():
    b = Built()
    data = positions(b)
    records = moxen_arrow.from_arrow(data, moxen.Position)
    assert [{**moxen_testing.fields(r), "kind": int(r.kind), "side": int(r.side)} for r in records] == [
        {"kind": i % 2, "code": f"P{i}", "side": i % 2, "volume": 1.5 * i, "price": 1.5 * i, "leverage": i}
        for i in range(3)]
    # the consumer moved the top structs out (marking them released) and
    # released its copies once each; the producer's top release is what
    # frees children
    assert sorted(b.releases.counts.values()) == [1, 1]
    assert not data.schema_struct.release and not data.array_struct.release


def column(b, fmt, buffers, name, n=3, **kw):
    return b.schema(fmt, name), b.array(n, buffers, **kw)


def text_column(b, offsets, data=b"abcdef", n=3, **kw):
    return column(b, "u", [None, pack("i", offsets), data], "code", n, **kw)


def view(size, data=b"", index=0, offset=0):
    if size <= 12:
        return struct.pack("<i12s", size, data)
    return struct.pack("<i4sii", size, data[:4], index, offset)


def dictionary_column(b, indices, entries=(b"Spot", b"Future"), fmt="c", name="kind", **kw):
    offsets, data = utf8_buffers(list(entries))
    return (b.schema(fmt, name, dictionary=b.schema("u")),
            b.array(len(indices), [None, pack({"c": "b", "C": "B", "i": "i", "l": "q", "L": "Q"}[fmt], indices)],
                    dictionary=b.array(len(entries), [None, offsets, data]), **kw))


INVALID = "invalid Arrow data in column"
MALFORMED = {
    "utf8 with 2 buffers": (lambda b: dict(code=column(b, "u", [None, pack("i", [0, 1, 2, 3])], "code")),
                            f"{INVALID} 'code': 2 buffers where its format has 3"),
    "double with 3 buffers": (lambda b: dict(volume=column(b, "g", [None, pack("d", [1, 2, 3]), b""], "volume")),
                              f"{INVALID} 'volume': 3 buffers where its format has 2"),
    "string view with 2 buffers": (lambda b: dict(code=column(b, "vu", [None, view(1, b"a") * 3], "code")),
                                   f"{INVALID} 'code': 2 buffers where its format has at least 3"),
    "a column shorter than the batch": (lambda b: dict(price=column(b, "g", [None, pack("d", [1, 2])], "price", 2)),
                                        f"{INVALID} 'price': length 2 is shorter than the 3 rows read"),
    "negative length": (lambda b: dict(price=column(b, "g", [None, pack("d", [1, 2, 3])], "price", -1)),
                        f"{INVALID} 'price': length -1"),
    "negative offset": (lambda b: dict(price=column(b, "g", [None, pack("d", [1, 2, 3])], "price", offset=-2)),
                        f"{INVALID} 'price': offset -2"),
    "offset + length overflows": (lambda b: dict(price=column(b, "g", [None, pack("d", [1, 2, 3])], "price",
                                                               offset=2**63 - 2)),
                                  f"{INVALID} 'price': offset + length overflows"),
    "null_count below -1": (lambda b: dict(price=column(b, "g", [None, pack("d", [1, 2, 3])], "price",
                                                         null_count=-2)),
                            f"{INVALID} 'price': null_count -2"),
    "null_count without a bitmap": (lambda b: dict(price=column(b, "g", [None, pack("d", [1, 2, 3])], "price",
                                                                 null_count=1)),
                                    f"{INVALID} 'price': null_count 1 but no validity bitmap"),
    "null_count above length": (lambda b: dict(price=column(b, "g", [b"\x07", pack("d", [1, 2, 3])], "price",
                                                             null_count=4)),
                                f"{INVALID} 'price': null_count 4 exceeds length 3"),
    "no values buffer": (lambda b: dict(leverage=column(b, "i", [None, None], "leverage")),
                         f"{INVALID} 'leverage': no values buffer"),
    "children on a leaf": (lambda b: dict(leverage=column(b, "i", [None, pack("i", [1, 2, 3])], "leverage",
                                                           n_children=1)),
                           f"{INVALID} 'leverage': 1 children where its format has none"),
    "offsets descend": (lambda b: dict(code=text_column(b, [0, 3, 2, 4])),
                        f"{INVALID} 'code': offsets descend at element 2 (2 after 3)"),
    "a negative offset in the offsets": (lambda b: dict(code=text_column(b, [-1, 0, 1, 2])),
                                         f"{INVALID} 'code': offset -1 at element 0 is negative"),
    "no text data with texts": (lambda b: dict(code=column(b, "u", [None, pack("i", [0, 1, 2, 3]), None], "code")),
                                f"{INVALID} 'code': no data buffer"),
    "a released column": (lambda b: dict(price=released(b)), f"{INVALID} 'price': the array is released"),
    "a dictionary column without its dictionary": (
        lambda b: dict(kind=(b.schema("c", "kind", dictionary=b.schema("u")), b.array(3, [None, pack("b", [0] * 3)]))),
        f"{INVALID} 'kind': a dictionary column without its dictionary"),
    "a dictionary with 2 buffers": (
        lambda b: dict(kind=(b.schema("c", "kind", dictionary=b.schema("u")),
                             b.array(3, [None, pack("b", [0] * 3)], dictionary=b.array(1, [None, pack("i", [0, 4])])))),
        f"{INVALID} 'kind''s dictionary: 2 buffers where its format has 3"),
    "an index past the dictionary": (lambda b: dict(kind=dictionary_column(b, [0, 2, 1])),
                                     "column 'kind', row 1: dictionary index 2 is outside the dictionary's 2 entries"),
    "a negative index": (lambda b: dict(kind=dictionary_column(b, [0, 1, -1], fmt="l")),
                         "column 'kind', row 2: dictionary index -1 is outside the dictionary's 2 entries"),
    "a uint64 index past INT64_MAX": (lambda b: dict(kind=dictionary_column(b, [0, 2**64 - 1, 1], fmt="L")),
                                      "column 'kind', row 1: dictionary index 18446744073709551615 is outside the "
                                      "dictionary's 2 entries"),
    "a uint8 index past the dictionary": (lambda b: dict(kind=dictionary_column(b, [1, 0, 255], fmt="C")),
                                          "column 'kind', row 2: dictionary index 255 is outside the dictionary's 2 "
                                          "entries"),
    "a text index past the dictionary": (
        lambda b: dict(code=dictionary_column(b, [0, 1, 7], entries=(b"A", b"B"), fmt="i", name="code")),
        "column 'code', row 2: dictionary index 7 is outside the dictionary's 2 entries"),
    "a view past its buffer": (
        lambda b: dict(code=column(b, "vu", [None, view(1, b"a") + view(20, b"abcd", 0, 10) + view(1, b"c"),
                                              b"x" * 25, pack("q", [25])], "code")),
        "column 'code', row 1: invalid Arrow data: the string view points outside its buffers"),
    "a view into a buffer that is not there": (
        lambda b: dict(code=column(b, "vu", [None, view(1, b"a") * 2 + view(13, b"abcd", 1, 0),
                                              b"x" * 25, pack("q", [25])], "code")),
        "column 'code', row 2: invalid Arrow data: the string view points outside its buffers"),
    "a view of negative size": (
        lambda b: dict(code=column(b, "vu", [None, view(-5, b"") + view(1, b"a") * 2, pack("q", [])], "code")),
        "column 'code', row 0: invalid Arrow data: the string view points outside its buffers"),
    "a negative buffer size": (
        lambda b: dict(code=column(b, "vu", [None, view(1, b"a") * 3, b"x", pack("q", [-1])], "code")),
        f"{INVALID} 'code': data buffer 0 has size -1"),
}


def released(b):
    s, a = column(b, "g", [None, pack("d", [1, 2, 3])], "price")
    a.release = ARRAY_RELEASE()
    return s, a


@pytest.mark.parametrize("make, message", MALFORMED.values(), ids=MALFORMED.keys())
def test_malformed_columns_are_refused_and_the_batch_released(make, message):
    b = Built()
    data = positions(b, **make(b))
    raises_exactly(ValueError, message, moxen_arrow.from_arrow, data, moxen.Position)
    assert sorted(b.releases.counts.values()) == [1, 1]
    assert not data.schema_struct.release and not data.array_struct.release


def test_null_count_of_minus_one_means_the_bitmap_decides():
    b = Built()
    bitmap_all = bytes([0b111])
    ok = positions(b, price=column(b, "g", [bitmap_all, pack("d", [1, 2, 3])], "price", null_count=-1))
    assert [r.price for r in moxen_arrow.from_arrow(ok, moxen.Position)] == [1, 2, 3]
    bad = positions(b, price=column(b, "g", [bytes([0b101]), pack("d", [1, 2, 3])], "price", null_count=-1))
    raises_exactly(ValueError, "column 'price', row 1: null, and Position has no optional fields",
                   moxen_arrow.from_arrow, bad, moxen.Position)


def test_offsets_are_read_from_the_batch_and_column_offsets():
    b = Built()
    offsets, data = utf8_buffers([b"skip", b"A", b"BB", b"CCC", b"DDDD"])
    code = (b.schema("u", "code"), b.array(4, [None, offsets, data], offset=1))  # A BB CCC DDDD
    schemas, arrays = position_columns(b, 4, code=code)
    # the column offset 1 and the batch offset 1 together skip "skip" and "A"
    sliced = Data(b.schema("+s", "", children=schemas), b.array(3, [None], children=arrays, offset=1))
    assert [r.code for r in moxen_arrow.from_arrow(sliced, moxen.Position)] == ["BB", "CCC", "DDDD"]


def test_malformed_batches_and_schemas():
    b = Built()
    raises_exactly(ValueError, "invalid Arrow data: a batch of length 3, offset 0, 1 buffers and 5 children, "
                   "for a schema of 6 columns", moxen_arrow.from_arrow, positions(b, top={"n_children": 5}),
                   moxen.Position)
    raises_exactly(ValueError, "invalid Arrow data: a batch of length -3, offset 0, 1 buffers and 6 children, "
                   "for a schema of 6 columns", moxen_arrow.from_arrow,
                   negative_top(b), moxen.Position)
    raises_exactly(ValueError, "row 1 is null, and Position has no optional fields", moxen_arrow.from_arrow,
                   null_row(b), moxen.Position)
    data = positions(b)
    data.schema_struct.children[2] = ctypes.POINTER(ArrowSchema)()
    raises_exactly(ValueError, "invalid Arrow schema: child 2 is NULL", moxen_arrow.from_arrow, data, moxen.Position)
    data = positions(b)
    data.schema_struct.children = ctypes.POINTER(ctypes.POINTER(ArrowSchema))()
    raises_exactly(ValueError, "invalid Arrow schema: 6 children", moxen_arrow.from_arrow, data, moxen.Position)
    data = positions(b)
    data.array_struct.release = ARRAY_RELEASE()
    raises_exactly(TypeError, "from_arrow(): __arrow_c_array__() of 'Data' returned no pair of live "
                   "'arrow_schema' and 'arrow_array' capsules", moxen_arrow.from_arrow, data, moxen.Position)
    assert b.releases.counts.get(ctypes.addressof(data.schema_struct)) is None  # not taken, not released


def test_a_circular_dictionary_schema_is_refused():
    b = Built()
    kind_schema = b.schema("c", "kind")
    kind_schema.dictionary = ctypes.pointer(kind_schema)  # its own dictionary
    raises_exactly(TypeError, "column 'kind' is dictionary<values=dictionary<values=dictionary<...>, indices=int8>, "
                   "indices=int8>, which an enumeration field (Position.kind) cannot be read from; it takes a "
                   "dictionary of member names, member names as strings, or member values as integers",
                   moxen_arrow.from_arrow, positions(b, kind=(kind_schema, b.array(3, [None, pack("b", [0] * 3)]))),
                   moxen.Position)


def negative_top(b):
    data = positions(b)
    data.array_struct.length = -3
    return data


def null_row(b):
    data = positions(b)
    data.array_struct.null_count = 1
    data.array_struct.buffers[0] = b.buf(bytes([0b101]))
    return data


# ------------------------------------------------------- hand-made streams

class Stream:
    """A hand-made C stream of the given batches (Data objects), optionally
    failing at some call; records every callback."""

    def __init__(self, batches, fail_schema=False, fail_at=None):
        self.batches, self.fail_schema, self.fail_at = list(batches), fail_schema, fail_at
        self.calls, self.released = 0, 0
        self.struct = ArrowArrayStream(GET_SCHEMA(self._schema), GET_NEXT(self._next),
                                       GET_LAST_ERROR(self._error), STREAM_RELEASE(self._release), None)

    def _schema(self, stream, out):
        if self.fail_schema:
            return 5
        ctypes.memmove(out, ctypes.addressof(self.batches[0].schema_struct), ctypes.sizeof(ArrowSchema))
        return 0

    def _next(self, stream, out):
        self.calls += 1
        if self.fail_at == self.calls:
            return 22
        if not self.batches:
            out.contents.release = ARRAY_RELEASE()
            return 0
        batch = self.batches.pop(0)
        ctypes.memmove(out, ctypes.addressof(batch.array_struct), ctypes.sizeof(ArrowArray))
        return 0

    ERROR = ctypes.create_string_buffer(b"the producer broke")  # lives as long as the class

    def _error(self, stream):
        return ctypes.addressof(self.ERROR)

    def _release(self, stream):
        self.released += 1
        stream.contents.release = STREAM_RELEASE()

    def __arrow_c_stream__(self, requested_schema=None):
        return capsule_new(ctypes.addressof(self.struct), b"arrow_array_stream", None)


def test_a_stream_of_hand_made_batches_is_read_and_released_once():
    b = Built()
    stream = Stream([positions(b, 3), positions(b, 2)])
    assert len(moxen_arrow.from_arrow(stream, moxen.Position)) == 5
    assert stream.released == 1 and stream.calls == 3


@pytest.mark.parametrize("fail, message", [
    ({"fail_schema": True}, "the Arrow stream failed to give its schema: the producer broke (error 5)"),
    ({"fail_at": 2}, "the Arrow stream failed to give its next batch: the producer broke (error 22)"),
])
def test_a_failing_stream_is_refused_and_released(fail, message):
    b = Built()
    stream = Stream([positions(b, 3), positions(b, 2)], **fail)
    raises_exactly(RuntimeError, message, moxen_arrow.from_arrow, stream, moxen.Position)
    assert stream.released == 1
    it_stream = Stream([positions(b, 3), positions(b, 2)], **fail)
    if "fail_schema" in fail:
        raises_exactly(RuntimeError, message, moxen_arrow.iter_batches, it_stream, moxen.Position)
    else:
        it = moxen_arrow.iter_batches(it_stream, moxen.Position)
        assert len(next(it)) == 3
        raises_exactly(RuntimeError, message, next, it)
    assert it_stream.released == 1


def test_a_released_stream_is_refused_and_an_abandoned_iterator_releases():
    b = Built()
    stream = Stream([positions(b)])
    stream.struct.release = STREAM_RELEASE()
    raises_exactly(TypeError, "from_arrow(): __arrow_c_stream__() of 'Stream' returned no live "
                   "'arrow_array_stream' capsule", moxen_arrow.from_arrow, stream, moxen.Position)
    stream = Stream([positions(b), positions(b)])
    it = moxen_arrow.iter_batches(stream, moxen.Position)
    next(it)
    del it
    assert stream.released == 1


# ---------------------------------------------------- a hand-made consumer

def take_stream(export, requested_schema=None):
    capsule = export.__arrow_c_stream__(requested_schema)
    pointer = capsule_pointer(capsule, b"arrow_array_stream")
    stream = ArrowArrayStream()
    ctypes.memmove(ctypes.addressof(stream), pointer, ctypes.sizeof(stream))
    ArrowArrayStream.from_address(pointer).release = STREAM_RELEASE()  # moved out
    return stream


def read_int64(array, row):
    return ctypes.c_int64.from_address(array.buffers[1] + 8 * (array.offset + row)).value


def test_children_moved_out_outlive_their_parent():
    candles = [make_record(moxen.Candle, trades=t, code=f"C{t}") for t in range(5)]
    stream = take_stream(moxen_arrow.to_arrow(candles))
    schema, batch = ArrowSchema(), ArrowArray()
    assert stream.get_schema(ctypes.byref(stream), ctypes.byref(schema)) == 0
    assert stream.get_next(ctypes.byref(stream), ctypes.byref(batch)) == 0
    names = [schema.children[i].contents.name.decode() for i in range(schema.n_children)]
    assert names == list(FIELDS[moxen.Candle])
    trades_at, kind_at = names.index("trades"), names.index("kind")
    # move a column, an enumeration column with its dictionary, and a schema child out
    trades, kind, kind_schema = ArrowArray(), ArrowArray(), ArrowSchema()
    for dest, src in ((trades, batch.children[trades_at]), (kind, batch.children[kind_at]),
                      (kind_schema, schema.children[kind_at])):
        ctypes.memmove(ctypes.addressof(dest), ctypes.addressof(src.contents), ctypes.sizeof(dest))
        src.contents.release = type(src.contents.release)()
    batch.release(ctypes.byref(batch))
    schema.release(ctypes.byref(schema))
    stream.release(ctypes.byref(stream))
    assert not batch.release and not schema.release and not stream.release
    assert [read_int64(trades, i) for i in range(5)] == [0, 1, 2, 3, 4]
    dictionary = kind.dictionary.contents
    offsets = (ctypes.c_int32 * 3).from_address(dictionary.buffers[1])
    assert ctypes.string_at(dictionary.buffers[2], offsets[2]) == b"SpotFuture"
    assert kind_schema.dictionary.contents.format == b"u"
    # the dictionary, still inside the block, can go first; then its parent
    dictionary.release(kind.dictionary)
    kind.release(ctypes.byref(kind))
    trades.release(ctypes.byref(trades))
    kind_schema.release(ctypes.byref(kind_schema))


def test_a_consumer_on_another_thread_without_the_interpreter_lock():
    """ctypes lets go of the interpreter lock for each foreign call: the
    stream's callbacks run on a thread that does not hold it, while the main
    thread keeps running Python code."""
    records = [make_record(moxen.Order, id=f"order-{i}") for i in range(3000)]
    stream = take_stream(moxen_arrow.to_arrow(records, batch_rows=128))
    seen, errors = [], []

    def consume():
        try:
            schema = ArrowSchema()
            assert stream.get_schema(ctypes.byref(stream), ctypes.byref(schema)) == 0
            schema.release(ctypes.byref(schema))
            while True:
                batch = ArrowArray()
                assert stream.get_next(ctypes.byref(stream), ctypes.byref(batch)) == 0
                if not batch.release:
                    break
                seen.append(batch.length)
                batch.release(ctypes.byref(batch))
            stream.release(ctypes.byref(stream))
        except BaseException as e:  # pragma: no cover - reported below
            errors.append(e)

    thread = threading.Thread(target=consume)
    thread.start()
    churn = sum(len(make_record(moxen.Pair).code) for _ in range(5000))
    thread.join()
    assert not errors, errors
    assert sum(seen) == 3000 and max(seen) == 128 and churn > 0


# ------------------------------------------------------ texts near 2 GiB

GiB = 2**30


def needs_memory(gib):
    """Skips the test unless `gib` GiB are available now (these tests hold
    texts of gigabytes: a record's copy and a batch's)."""
    if SANITIZED:
        pytest.skip("gigabytes of text are too much for the sanitizers' bookkeeping")
    psutil = pytest.importorskip("psutil")
    available = psutil.virtual_memory().available
    if available < gib * GiB:
        pytest.skip(f"needs {gib} GiB of memory available, has {available / GiB:.1f} GiB")


def read_batches(stream, text_column, offset_type=ctypes.c_int32):
    """(length, offsets, last byte) of one text column for each batch up to
    the end or the first error, and the error (status, message) or None;
    each batch released as soon as it is read."""
    batches = []
    while True:
        batch = ArrowArray()
        status = stream.get_next(ctypes.byref(stream), ctypes.byref(batch))
        if status != 0:
            assert not batch.release
            return batches, (status, ctypes.string_at(stream.get_last_error(ctypes.byref(stream))).decode())
        if not batch.release:
            return batches, None
        text = batch.children[text_column].contents
        offsets = list((offset_type * (batch.length + 1)).from_address(text.buffers[1]))
        batches.append((batch.length, offsets, ctypes.string_at(text.buffers[2] + offsets[-1] - 1, 1)))
        batch.release(ctypes.byref(batch))


def test_a_batch_ends_where_its_texts_would_overflow_utf8_offsets():
    """utf8 counts a batch's text bytes in int32: texts of exactly
    2**31 - 1 bytes in all share a batch, one byte more starts the next
    (read by a hand-made consumer, so no library copies the texts again)."""
    needs_memory(4)
    half = make_record(moxen.Pair, code="x" * (GiB - 1))
    one = make_record(moxen.Pair, code="y")
    stream = take_stream(moxen_arrow.to_arrow([half, half, one, one]))
    batches, error = read_batches(stream, FIELDS[moxen.Pair].index("code"))
    stream.release(ctypes.byref(stream))
    assert error is None
    assert batches == [(3, [0, GiB - 1, 2 * GiB - 2, 2**31 - 1], b"y"), (1, [0, 1], b"y")]


def test_a_text_of_2_gib_goes_out_as_large_utf8_only():
    """A text of 2**31 bytes fits no utf8 batch: the rows before it go out,
    then the stream fails with a message (nothing allocated for the batch,
    nothing half-made); asked for as large_utf8, the column holds it."""
    needs_memory(5)
    small = make_record(moxen.Pair, code="BTCUSDT")
    huge = make_record(moxen.Pair, code="z" * 2**31)
    code = FIELDS[moxen.Pair].index("code")
    stream = take_stream(moxen_arrow.to_arrow([small, huge, small]))
    batches, error = read_batches(stream, code)
    assert batches == [(1, [0, 7], b"T")]
    assert error == (errno.EOVERFLOW, "row 1, column 'code': a text of 2147483648 bytes does not fit utf8 "
                     "(2147483647 bytes at most); ask for the column as large_string (in pyarrow: "
                     "pyarrow.table(stream, schema=...))")
    assert read_batches(stream, code)[1] == error  # and again: the stream stays where it failed
    stream.release(ctypes.byref(stream))

    b = Built()
    columns = [b.schema("c", "kind", dictionary=b.schema("u")), b.schema("U", "code"), b.schema("u", "base"),
               b.schema("u", "quote"), b.schema("g", "min_volume"), b.schema("g", "min_price"),
               b.schema("g", "min_amount")]
    assert [c.name.decode() for c in columns] == list(FIELDS[moxen.Pair])
    requested = capsule_new(ctypes.addressof(b.schema("+s", "", columns)), b"arrow_schema", None)
    stream = take_stream(moxen_arrow.to_arrow([small, huge, small]), requested)
    batches, error = read_batches(stream, code, ctypes.c_int64)
    stream.release(ctypes.byref(stream))
    assert error is None
    assert batches == [(3, [0, 7, 7 + 2**31, 14 + 2**31], b"T")]


# ----------------------------------------------------------- the module

@pytest.mark.parametrize("cls", [moxen_arrow.ArrowStream, moxen_arrow.BatchIterator], ids=lambda c: c.__name__)
def test_the_module_types_are_made_by_its_functions_only(cls):
    # worded by the interpreter as for its own types that Python cannot make
    refusal = retyped(interpreter_text(type(sys.flags)), "'sys.flags'", f"'moxen_arrow.{cls.__name__}'")
    raises_exactly(TypeError, refusal, cls)
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})


def test_importing_again_in_the_same_interpreter_runs_exec_again():
    r = run_python("""
        import sys, moxen, moxen_arrow, moxen_testing
        first = moxen_arrow
        del sys.modules["moxen_arrow"]
        import moxen_arrow
        candle = moxen_testing.make_candle(0, "X", 0, "2024-01-01T00:00:00Z", "2024-01-01T00:01:00Z",
                                           1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1)
        print(moxen_arrow is not first, moxen_arrow.ArrowStream is first.ArrowStream,
              len(moxen_arrow.to_arrow([candle])), type(moxen_arrow.rebuild_record(*moxen_arrow.reduce(candle)[1]))
              is moxen.Candle)
    """)
    assert r.returncode == 0, r.stderr
    assert r.stdout.split() == ["True", "True", "1", "True"]


def test_moxen_arrow_is_refused_in_another_interpreter():
    pytest.importorskip("_testcapi")
    r = run_python("""
        import moxen
        SUB = ("import os\\n"
               "try:\\n    import moxen_arrow\\n    result = 'imported'\\n"
               "except ImportError:\\n    result = 'ImportError'\\n"
               "os.write(1, (result + '\\\\n').encode())\\n")
        import _testcapi
        _testcapi.run_in_subinterp(SUB)
        import moxen_arrow
        print(len(moxen_arrow.to_arrow([], moxen.Pair)))
    """)
    assert r.returncode == 0, r.stderr
    assert r.stdout.split() == ["ImportError", "0"], r.stdout + r.stderr
