"""moxen_arrow's functions and methods take their arguments through moxen's
binder, as moxen's own functions do: defaults, keyword-only and
positional-only parameters, the binding messages, and every refusal of an
argument naming it and what it takes. record_class is named by the class
given, or by the type of anything else, never by a repr (which may raise,
or be megabytes long)."""
import ctypes

import pytest

import moxen
import moxen_arrow
import moxen_testing

from support import SANITIZED, make_record, raises_exactly
from test_refleaks import Case, assert_flat, growth

capsule_new = ctypes.pythonapi.PyCapsule_New
capsule_new.restype, capsule_new.argtypes = ctypes.py_object, [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p]

CANDLES = [make_record(moxen.Candle), make_record(moxen.Candle)]
STREAM = moxen_arrow.to_arrow(CANDLES)
ROWS_RANGE = "must be an int from 1 to 9223372036854775807"
INT64_RANGE = "must be an int from -9223372036854775808 to 9223372036854775807"
NOT_64_BITS = "; this one does not fit in 64 bits"


SOMETHING = ctypes.c_int(0)  # what the unnamed capsule points at (never read)


def unnamed_capsule():
    return capsule_new(ctypes.addressof(SOMETHING), None, None)


class RaisingMeta(type):
    def __repr__(cls):
        raise RuntimeError("a metaclass's repr")


class RaisingClass(metaclass=RaisingMeta):
    pass


class RaisingRepr:
    def __repr__(self):
        raise RuntimeError("a repr")


# (id, call, exception, message) for each argument refused.
REFUSED = [
    ("records not iterable", lambda: moxen_arrow.to_arrow(5), TypeError,
     "argument 'records': 'int' object is not iterable"),
    ("batch_rows a float", lambda: moxen_arrow.to_arrow(CANDLES, batch_rows=1.5), TypeError,
     "argument 'batch_rows': 'float' object cannot be interpreted as an integer"),
    ("batch_rows a str", lambda: moxen_arrow.to_arrow(CANDLES, batch_rows="3"), TypeError,
     "argument 'batch_rows': 'str' object cannot be interpreted as an integer"),
    ("batch_rows 2**63", lambda: moxen_arrow.to_arrow(CANDLES, batch_rows=2**63), OverflowError,
     f"argument 'batch_rows': {ROWS_RANGE}{NOT_64_BITS}"),
    ("batch_rows -2**63 - 1", lambda: moxen_arrow.to_arrow(CANDLES, batch_rows=-2**63 - 1), OverflowError,
     f"argument 'batch_rows': {ROWS_RANGE}{NOT_64_BITS}"),
    ("batch_rows 0", lambda: moxen_arrow.to_arrow(CANDLES, batch_rows=0), ValueError,
     f"argument 'batch_rows': {ROWS_RANGE}, not 0"),
    ("batch_rows -2**63", lambda: moxen_arrow.to_arrow(CANDLES, batch_rows=-2**63), ValueError,
     f"argument 'batch_rows': {ROWS_RANGE}, not -9223372036854775808"),
    ("unit bytes", lambda: moxen_arrow.to_arrow(CANDLES, unit=b"us"), TypeError,
     "argument 'unit': 'bytes' object cannot be converted to 'str'"),
    ("unit with a NUL", lambda: moxen_arrow.to_arrow(CANDLES, unit="us\0"), ValueError,
     "argument 'unit': must be 'us' or 'ns', not 'us\\x00'"),
    ("unit ms", lambda: moxen_arrow.to_arrow(CANDLES, unit="ms"), ValueError,
     "argument 'unit': must be 'us' or 'ns', not 'ms'"),
    ("unit a lone surrogate", lambda: moxen_arrow.to_arrow(CANDLES, unit="\ud800"), ValueError,
     "argument 'unit': must be 'us' or 'ns', not '\\ud800'"),
    ("unit of 41 characters", lambda: moxen_arrow.to_arrow(CANDLES, unit="é" * 41), ValueError,
     f"argument 'unit': must be 'us' or 'ns', not '{'é' * 40}'..."),
    ("requested_schema an int", lambda: STREAM.__arrow_c_stream__(requested_schema=5), TypeError,
     "argument 'requested_schema': 'int' object cannot be converted to a PyCapsule named 'arrow_schema'"),
    ("requested_schema a stream's capsule", lambda: STREAM.__arrow_c_stream__(STREAM.__arrow_c_stream__()),
     TypeError, "argument 'requested_schema': a PyCapsule named 'arrow_array_stream' cannot be converted to one "
     "named 'arrow_schema'"),
    ("requested_schema a capsule without a name", lambda: STREAM.__arrow_c_stream__(unnamed_capsule()), TypeError,
     "argument 'requested_schema': a PyCapsule without a name cannot be converted to one named 'arrow_schema'"),
    ("rebuild_member value a float", lambda: moxen_arrow.rebuild_member(4, 3.0), TypeError,
     "argument 'value': 'float' object cannot be interpreted as an integer"),
    ("rebuild_member value 2**64", lambda: moxen_arrow.rebuild_member(4, 2**64), OverflowError,
     f"argument 'value': {INT64_RANGE}{NOT_64_BITS}"),
    ("rebuild_member class_id a str", lambda: moxen_arrow.rebuild_member("4", 3), TypeError,
     "argument 'class_id': 'str' object cannot be interpreted as an integer"),
    ("rebuild_member class_id -2**64", lambda: moxen_arrow.rebuild_member(-2**64, 3), OverflowError,
     f"argument 'class_id': {INT64_RANGE}{NOT_64_BITS}"),
    ("rebuild_record data a bytearray", lambda: moxen_arrow.rebuild_record(bytearray(b"\x07")), TypeError,
     "argument 'data': 'bytearray' object cannot be converted to 'bytes'"),
]

RECORD_CLASS = "argument 'record_class': must be Pair, Candle, Order or Position, not "

# (id, record_class, the message's end): classes by their name, anything
# else by its type, whatever its repr would do.
NOT_RECORD_CLASSES = [
    ("a built-in class", int, "the class 'int'"),
    ("an enumeration", moxen.TradeKind, "the class 'TradeKind'"),
    ("a class whose metaclass's repr raises", RaisingClass, "the class 'RaisingClass'"),
    ("an object whose repr raises", RaisingRepr(), "an object of type 'RaisingRepr'"),
    ("an int of 5,001 digits", 10**5000, "an object of type 'int'"),
    ("a list of 200,000 ints", list(range(200_000)), "an object of type 'list'"),
    ("a record", CANDLES[0], "an object of type 'Candle'"),
]

# (id, call, message) of the binding TypeErrors, in moxen's wording.
BINDING = [
    ("nothing", lambda: moxen_arrow.to_arrow(), "to_arrow() missing 1 required positional argument: 'records'"),
    ("a keyword-only one by position", lambda: moxen_arrow.to_arrow(CANDLES, None, 5),
     "to_arrow() takes from 1 to 2 positional arguments but 3 were given"),
    ("one twice", lambda: moxen_arrow.to_arrow(CANDLES, records=CANDLES),
     "to_arrow() got multiple values for argument 'records'"),
    ("an unknown keyword", lambda: moxen_arrow.to_arrow(CANDLES, rows=1),
     "to_arrow() got an unexpected keyword argument 'rows'"),
    ("no record_class", lambda: moxen_arrow.from_arrow(STREAM),
     "from_arrow() missing 1 required positional argument: 'record_class'"),
    ("neither", lambda: moxen_arrow.iter_batches(),
     "iter_batches() missing 2 required positional arguments: 'data' and 'record_class'"),
    ("a positional-only one by keyword", lambda: moxen_arrow.reduce(object=CANDLES[0]),
     "reduce() got some positional-only arguments passed as keyword arguments: 'object'"),
    ("the second positional-only one by keyword", lambda: moxen_arrow.rebuild_member(4, value=3),
     "rebuild_member() got some positional-only arguments passed as keyword arguments: 'value'"),
    ("one too many", lambda: moxen_arrow.rebuild_member(4, 3, 0),
     "rebuild_member() takes 2 positional arguments but 3 were given"),
    ("one missing", lambda: moxen_arrow.rebuild_record(),
     "rebuild_record() missing 1 required positional argument: 'data'"),
    ("a method's one too many", lambda: STREAM.__arrow_c_stream__(None, None),
     "__arrow_c_stream__() takes from 0 to 1 positional arguments but 2 were given"),
    ("a method's unknown keyword", lambda: STREAM.__arrow_c_stream__(schema=None),
     "__arrow_c_stream__() got an unexpected keyword argument 'schema'"),
]


@pytest.mark.parametrize("call, exc, message", [c[1:] for c in REFUSED], ids=[c[0] for c in REFUSED])
def test_each_refused_argument_is_named_with_what_it_takes(call, exc, message):
    err = raises_exactly(exc, message, call)
    assert err.__cause__ is None


@pytest.mark.parametrize("given, shown", [c[1:] for c in NOT_RECORD_CLASSES], ids=[c[0] for c in NOT_RECORD_CLASSES])
@pytest.mark.parametrize("function", ["to_arrow", "from_arrow", "iter_batches"])
def test_record_class_is_refused_by_name_never_by_repr(function, given, shown):
    data = [] if function == "to_arrow" else STREAM
    raises_exactly(TypeError, RECORD_CLASS + shown, getattr(moxen_arrow, function), data, given)


def test_record_class_none_is_the_default_of_to_arrow_only():
    assert len(moxen_arrow.to_arrow(CANDLES, None)) == 2
    for function in (moxen_arrow.from_arrow, moxen_arrow.iter_batches):
        raises_exactly(TypeError, RECORD_CLASS + "an object of type 'NoneType'", function, STREAM, None)


@pytest.mark.parametrize("call, message", [c[1:] for c in BINDING], ids=[c[0] for c in BINDING])
def test_binding_messages_are_moxens(call, message):
    raises_exactly(TypeError, message, call)


def test_defaults_and_keywords_bind_like_positions():
    pa = pytest.importorskip("pyarrow")
    by_default = pa.table(moxen_arrow.to_arrow(CANDLES))
    assert by_default.schema.field("open_time").type == pa.timestamp("us", tz="UTC")
    assert by_default.num_rows == 2 and len(by_default.to_batches()) == 1
    given = pa.table(moxen_arrow.to_arrow(records=CANDLES, record_class=moxen.Candle, batch_rows=1, unit="ns"))
    assert given.schema.field("open_time").type == pa.timestamp("ns", tz="UTC")
    assert [b.num_rows for b in given.to_batches()] == [1, 1]
    assert len(moxen_arrow.from_arrow(data=by_default, record_class=moxen.Candle)) == 2
    assert [len(b) for b in moxen_arrow.iter_batches(given, record_class=moxen.Candle)] == [1, 1]
    asked = pa.schema(STREAM).__arrow_c_schema__()
    for capsule in (STREAM.__arrow_c_stream__(requested_schema=asked), STREAM.__arrow_c_stream__(None)):
        assert pa.RecordBatchReader._import_from_c_capsule(capsule).read_all().equals(by_default)
    assert moxen_arrow.rebuild_member(True, 1) == moxen.TradeKind.Future  # an int subclass, as moxen takes it
    data = moxen_arrow.reduce(CANDLES[0])[1][0]
    assert moxen_testing.fields(moxen_arrow.rebuild_record(data)) == moxen_testing.fields(CANDLES[0])


SCHEMA = STREAM.__arrow_c_schema__()
DATA = moxen_arrow.reduce(CANDLES[0])[1][0]

# Every path above once more, thousands of times: each gives back all it takes.
LEAK_CASES = [Case(c[0], c[1], c[2], message=c[3]) for c in REFUSED] + [
    Case(c[0], c[1], TypeError, message=c[2]) for c in BINDING] + [
    Case(f"record_class {c[0]}", lambda given=c[1]: moxen_arrow.to_arrow([], given), TypeError,
         message=RECORD_CLASS + c[2]) for c in NOT_RECORD_CLASSES] + [
    Case("to_arrow by keyword", lambda: moxen_arrow.to_arrow(records=CANDLES, record_class=moxen.Candle,
                                                             batch_rows=1, unit="ns")),
    Case("__arrow_c_stream__ with a schema", lambda: STREAM.__arrow_c_stream__(requested_schema=SCHEMA)),
    Case("rebuild_record and rebuild_member", lambda: (moxen_arrow.rebuild_record(DATA),
                                                       moxen_arrow.rebuild_member(4, 3))),
]


@pytest.mark.serial
@pytest.mark.parametrize("case", LEAK_CASES, ids=[c.name for c in LEAK_CASES])
def test_each_path_gives_back_all_it_takes(case):
    grown = growth(case)
    if not SANITIZED:
        assert_flat(grown)
