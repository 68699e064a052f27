"""Opt-in pickling of moxen's records and members through moxen_arrow: a
dispatch table for one Pickler, enable_pickling() for the whole process
(pickle and copy), rebuilding through make_*'s checks, refusal of forged
input, and moxen's own refusal untouched without the opt-in.

enable_pickling() changes the process for good, so it runs in a fresh
interpreter; this process only ever uses the scoped dispatch table."""
import copy
import io
import pickle
import struct

import pytest

import moxen
import moxen_arrow
import moxen_testing
from support import ENUM_MEMBERS, RECORD_CLASSES, make_record, raises_exactly, run_python


def dumps_scoped(obj):
    buffer = io.BytesIO()
    pickler = pickle.Pickler(buffer, protocol=pickle.HIGHEST_PROTOCOL)
    pickler.dispatch_table = moxen_arrow.pickle_dispatch_table()
    pickler.dump(obj)
    return buffer.getvalue()


def records():
    """A record of each class, with texts, negative numbers, nanoseconds and a leap second."""
    return [
        make_record(moxen.Pair, code="长码\x00", base="", quote="x" * 300, min_amount=-0.0),
        make_record(moxen.Candle, open_time="2016-12-31T23:59:60.123456789Z", trades=-(2**63), interval=4),
        make_record(moxen.Order, id="", status=5, create_time="1969-12-31T23:59:59.999999999Z"),
        make_record(moxen.Position, leverage=-(2**31), side=1, code=""),
    ]


def test_every_record_and_member_round_trips_through_a_scoped_pickler():
    given = records()
    members = [getattr(cls, name) for cls, names in ENUM_MEMBERS.items() for name in names]
    again = pickle.loads(dumps_scoped([given, members]))
    for a, b in zip(again[0], given):
        assert type(a) is type(b)
        assert moxen_arrow.reduce(a) == moxen_arrow.reduce(b)  # every byte of every field, nanoseconds kept
    assert [type(m) for m in again[1]] == [type(m) for m in members]
    assert all(a == b for a, b in zip(again[1], members))


def test_a_record_pickles_as_the_rebuild_function_and_one_bytes_value():
    candle = make_record(moxen.Candle)
    function, (data,) = moxen_arrow.reduce(candle)
    assert function is moxen_arrow.rebuild_record and type(data) is bytes and data[0] == 8  # Candle's class id
    assert moxen_arrow.reduce(moxen.OrderStatus.Filled) == (moxen_arrow.rebuild_member, (4, 3))
    raises_exactly(TypeError, "reduce(): expected a moxen record or enumeration member, got 'int'",
                   moxen_arrow.reduce, 3)


def test_without_the_opt_in_pickle_and_copy_still_refuse():
    dumps_scoped(make_record(moxen.Order))  # a scoped pickler leaves no trace behind
    for obj in (make_record(moxen.Order), moxen.TradeSide.Short):
        with pytest.raises(TypeError):
            pickle.dumps(obj)
        with pytest.raises(TypeError):
            copy.copy(obj)
        with pytest.raises(TypeError):
            copy.deepcopy(obj)


def pair_data(code=b"BTC", base=b"B", quote=b"Q", kind=0, numbers=(1.0, 2.0, 3.0), class_id=7):
    def text(t):
        return struct.pack("<I", len(t)) + t
    return bytes([class_id, kind]) + text(code) + text(base) + text(quote) + struct.pack("<3d", *numbers)


def test_the_pair_layout_is_as_documented():
    """The class id, then the fields in order: texts as a 4-byte length and
    their bytes, numbers as their little-endian bytes."""
    pair = moxen_testing.make_pair(1, "BTC", "B", "Q", 1.0, 2.0, 3.0)
    assert moxen_arrow.reduce(pair)[1] == (pair_data(kind=1),)
    assert moxen_testing.fields(moxen_arrow.rebuild_record(pair_data())) == \
        moxen_testing.fields(moxen_testing.make_pair(0, "BTC", "B", "Q", 1.0, 2.0, 3.0))


class Forged:
    """Pickles as a record reduction of the given data."""

    def __init__(self, data):
        self.data = data

    def __reduce__(self):
        return moxen_arrow.rebuild_record, (self.data,)


FORGED = [
    ("truncated", pair_data()[:-1], ValueError, "rebuild_record(): the Pair data ends before its field 'min_amount'"),
    ("empty", b"", ValueError, "rebuild_record(): the data is empty"),
    ("a class id alone", bytes([8]), ValueError, "rebuild_record(): the Candle data ends before its field 'kind'"),
    ("a text past the end", bytes([7, 0]) + struct.pack("<I", 99) + b"abc", ValueError,
     "rebuild_record(): the Pair data ends inside its field 'code'"),
    ("trailing bytes", pair_data() + b"\x00", ValueError, "rebuild_record(): 1 bytes after the Pair data"),
    ("another class's data", pair_data(class_id=10), ValueError, "rebuild_record(): 13 bytes after the Position data"),
    ("an enumeration class id", pair_data(class_id=3), ValueError,
     "rebuild_record(): 3 is not the class id of a moxen record"),
    ("text that is not UTF-8", pair_data(code=b"\xff"), ValueError, "Pair.code: text is not valid UTF-8"),
    ("a member outside its class", pair_data(kind=2), ValueError, "Pair.kind: 2 is not a value of TradeKind "
                                                                   "(0 to 1)"),
    ("not bytes", "text", TypeError, "argument 'data': 'str' object cannot be converted to 'bytes'"),
]


@pytest.mark.parametrize("data, exc, message", [c[1:] for c in FORGED], ids=[c[0] for c in FORGED])
def test_forged_records_are_refused(data, exc, message):
    raises_exactly(exc, message, moxen_arrow.rebuild_record, data)
    raises_exactly(exc, message, pickle.loads, pickle.dumps(Forged(data)))


def test_a_forged_pickle_gives_a_clear_error():
    good = dumps_scoped(make_record(moxen.Order))
    assert type(pickle.loads(good)) is moxen.Order
    raises_exactly(ValueError, "Order.id: text is not valid UTF-8", pickle.loads, good.replace(b"o1", b"o\xff"))
    data = moxen_arrow.reduce(make_record(moxen.Order))[1][0]
    leap_outside_second_59 = data[:-4] + struct.pack("<I", 1_000_000_000)
    with pytest.raises(ValueError, match=r"^Order.create_time: not a date-time moxen can hold"):
        pickle.loads(pickle.dumps(Forged(leap_outside_second_59)))
    raises_exactly(ValueError, "rebuild_record(): the Order data ends before its field 'create_time'",
                   pickle.loads, pickle.dumps(Forged(data[:-12])))


@pytest.mark.parametrize("args, message", [
    ((4, 6), "rebuild_member(): 6 is not a value of OrderStatus (0 to 5)"),
    ((4, -1), "rebuild_member(): -1 is not a value of OrderStatus (0 to 5)"),
    ((7, 0), "rebuild_member(): 7 is not the class id of a moxen enumeration"),
    ((-1, 0), "rebuild_member(): -1 is not the class id of a moxen enumeration"),
])
def test_forged_members_are_refused(args, message):
    raises_exactly(ValueError, message, moxen_arrow.rebuild_member, *args)


def test_enable_pickling_opts_the_process_in_for_pickle_and_copy():
    result = run_python("""
        import copy, pickle, moxen, moxen_arrow, moxen_testing
        order = moxen_testing.make_order("o", 0, 1, 1, "X", 3, 1.0, 2.0, 0.5, 1.5, 0.1, "2024-01-01T00:00:00.5Z")
        try:
            pickle.dumps(order)
        except TypeError:
            print("refused before")
        moxen_arrow.enable_pickling()
        again = pickle.loads(pickle.dumps([order, moxen.OrderStatus.Filled]))
        print(moxen_testing.fields(again[0]) == moxen_testing.fields(order), again[1] == 3)
        print(moxen_testing.fields(copy.copy(order)) == moxen_testing.fields(order),
              moxen_testing.fields(copy.deepcopy(order)) == moxen_testing.fields(order),
              copy.copy(moxen.TradeKind.Future) == 1)
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split("\n")[:3] == ["refused before", "True True", "True True True"]
