"""Opt-in pickling of moxen's records and members through moxen_arrow: a
dispatch table for one Pickler, enable_pickling() for the whole process
(pickle and copy), rebuilding through make_*'s checks, refusal of forged
input, and moxen's own refusal untouched without the opt-in.

enable_pickling() changes the process for good, so it runs in a fresh
interpreter; this process only ever uses the scoped dispatch table. So does
a multiprocessing pool started by forkserver (3.14's default on Linux), whose
workers opt in in their own initializer, as the README tells users to."""
import copy
import io
import json
import pickle
import struct
import subprocess
import sys
import textwrap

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
    ("not bytes", "text", TypeError, "rebuild_record(): data must be bytes, not 'str'"),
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


# A back test's driver: orders go to a pool of worker processes started by
# forkserver, each worker fills its orders and returns them with the ones it
# got. Only the driver
# and the workers' initializer opt in; the forkserver preloads this module
# (the main one), whose import opts nothing in.
POOL_DRIVER = """
import copyreg, json, multiprocessing, os, sys
import moxen, moxen_arrow, moxen_testing

opted_in_before = None


def opt_in():
    global opted_in_before
    opted_in_before = moxen.Order in copyreg.dispatch_table
    moxen_arrow.enable_pickling()


def fill(order):
    fields = moxen_testing.fields(order)
    fields.update(status=moxen.OrderStatus.Filled, filled_volume=fields["volume"], filled_price=fields["price"])
    return moxen_testing.make_order(*fields.values()), order, opted_in_before, os.getpid()


if __name__ == "__main__":
    moxen_arrow.enable_pickling()
    orders = [moxen_testing.make_order(f"o{i}", i % 2, 0, i % 2, "长码" * i, 1, 0.5 + i, 100.25 * i, 0.0, 0.0,
                                       -0.0, f"2024-01-02T03:04:05.{i:09d}Z") for i in range(8)]
    context = multiprocessing.get_context("forkserver")
    with context.Pool(2, initializer=opt_in) as pool:
        results = pool.map(fill, orders, chunksize=1)
    with context.Pool(1) as pool:  # workers that did not opt in cannot send a record back
        try:
            pool.apply(fill, (orders[0],))
            refused = None
        except multiprocessing.pool.MaybeEncodingError as err:
            refused = err.exc.split("(")[0]  # the repr of the worker's own error
    filled = [r[0] for r in results]
    print(json.dumps({
        "types": sorted({type(o).__name__ for o in filled}),
        "as_expected": [moxen_testing.fields(a) == {**moxen_testing.fields(b), "status": moxen.OrderStatus.Filled,
                                                    "filled_volume": b.volume, "filled_price": b.price}
                        for a, b in zip(filled, orders)],
        # there and back again, every byte of every field, nanoseconds kept
        "returned_whole": [moxen_arrow.reduce(r[1]) == moxen_arrow.reduce(b) for r, b in zip(results, orders)],
        "opted_in_before_initializer": sorted({r[2] for r in results}),
        "in_other_processes": all(r[3] != os.getpid() for r in results),
        "refused": refused,
    }))
"""


def test_a_forkserver_pool_takes_and_returns_records_once_its_workers_opt_in(tmp_path):
    driver = tmp_path / "pool_driver.py"
    driver.write_text(textwrap.dedent(POOL_DRIVER), encoding="utf-8")
    result = subprocess.run([sys.executable, str(driver)], capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    report = json.loads(result.stdout)
    assert report["types"] == ["Order"]
    assert report["as_expected"] == [True] * 8
    assert report["returned_whole"] == [True] * 8
    assert report["opted_in_before_initializer"] == [False]
    assert report["in_other_processes"]
    assert report["refused"] == "TypeError"
