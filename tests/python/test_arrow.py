"""moxen_arrow with pyarrow: records out to Arrow and back, every column type
the bridge accepts, every refusal with its message, nothing kept after one,
and a consumer on another thread."""
import datetime
import gc
import re
import struct
import sys
import threading
import warnings

import pytest

import moxen
import moxen_arrow
import moxen_testing
from support import (ENUM_MEMBERS, FIELDS, MAX_SECONDS, MIN_SECONDS, RECORD_CLASSES, SANITIZED, at, make_record,
                     raises_exactly, year_out_of_range)

pa = pytest.importorskip("pyarrow")
pc = pytest.importorskip("pyarrow.compute")

UTC = datetime.timezone.utc
fields = moxen_testing.fields


def sample(cls, n=5):
    """n records of cls that differ in every field kind: texts of several
    lengths (inline and out-of-line in a string view), every enumeration
    value in turn, negative and large numbers."""
    out = []
    for i in range(n):
        changes = {}
        for name, value in fields(make_record(cls)).items():
            if isinstance(value, str):
                changes[name] = ["", "x", "长码" * 7, "BTC/USDT", "\x00nul"][i % 5] + str(i)
            elif isinstance(value, float):
                changes[name] = [-1.5, 0.0, 1e300, 2.5e-310, 42.125][i % 5]
            elif isinstance(value, int) and not isinstance(value, bool) and type(value) is int:
                changes[name] = [-(2**31), 2**31 - 1, 0, -7, 12345][i % 5]
            elif isinstance(value, datetime.datetime):
                changes[name] = f"{1900 + 37 * i:04d}-0{1 + i % 9}-1{i % 9}T0{i % 10}:59:5{i % 10}.{i:06d}789Z"
            else:  # an enumeration member
                members = ENUM_MEMBERS[type(value)]
                changes[name] = i % len(members)
        out.append(make_record(cls, **changes))
    return out


def reader_of(export, schema=None):
    """A pyarrow reader of the export's stream (with `schema` as the
    requested schema), also on pyarrow 14, which lacks from_stream."""
    capsule = export.__arrow_c_stream__(schema.__arrow_c_schema__() if schema is not None else None)
    return pa.RecordBatchReader._import_from_c_capsule(capsule)


def same(records, expected):
    assert [fields(r) for r in records] == [fields(r) for r in expected]


# ----------------------------------------------------------------- out

EXPECTED_TYPES = {
    "TEXT": pa.string(), "FLOAT64": pa.float64(), "INT64": pa.int64(), "INT32": pa.int32(),
    "DATETIME": pa.timestamp("us", tz="UTC"),
}


def field_kinds(cls):
    record = make_record(cls)
    kinds = {}
    for name, value in fields(record).items():
        if type(value) in ENUM_MEMBERS:
            kinds[name] = type(value)
        elif isinstance(value, str):
            kinds[name] = "TEXT"
        elif isinstance(value, float):
            kinds[name] = "FLOAT64"
        elif isinstance(value, datetime.datetime):
            kinds[name] = "DATETIME"
        else:
            kinds[name] = "INT32" if name == "leverage" else "INT64"
    return kinds


@pytest.mark.parametrize("cls", RECORD_CLASSES, ids=lambda c: c.__name__)
def test_schema_has_a_column_per_field_in_field_order(cls):
    table = pa.table(moxen_arrow.to_arrow([], cls))
    assert table.num_rows == 0
    assert table.column_names == list(FIELDS[cls])
    for name, kind in field_kinds(cls).items():
        t = table.schema.field(name).type
        if kind in ENUM_MEMBERS:
            assert t == pa.dictionary(pa.int8(), pa.string()), name
        else:
            assert t == EXPECTED_TYPES[kind], name
    assert pa.schema(moxen_arrow.to_arrow([], cls)) == table.schema


@pytest.mark.parametrize("cls", RECORD_CLASSES, ids=lambda c: c.__name__)
@pytest.mark.parametrize("batch_rows", [1, 2, 65536])
def test_round_trip_through_a_table(cls, batch_rows):
    records = sample(cls, 7)
    stream = moxen_arrow.to_arrow(records, batch_rows=batch_rows)
    assert len(stream) == 7
    table = pa.table(stream)
    assert [b.num_rows for b in table.to_batches()] == [min(batch_rows, 7 - i) for i in range(0, 7, batch_rows)]
    same(moxen_arrow.from_arrow(table, cls), records)
    batches = list(moxen_arrow.iter_batches(table, cls))
    assert [len(b) for b in batches] == [b.num_rows for b in table.to_batches()]
    same([r for b in batches for r in b], records)


def test_enumeration_columns_show_member_names_and_hold_their_values():
    orders = [make_record(moxen.Order, status=s) for s in range(6)]
    column = pa.table(moxen_arrow.to_arrow(orders)).column("status").combine_chunks()
    assert column.to_pylist() == ENUM_MEMBERS[moxen.OrderStatus]
    assert column.indices.to_pylist() == list(range(6))


def test_export_is_a_snapshot_and_can_be_read_many_times():
    records = sample(moxen.Candle, 3)
    given = list(records)
    stream = moxen_arrow.to_arrow(given)
    given.clear()
    first, second = pa.table(stream), pa.table(stream)
    assert first.equals(second) and first.num_rows == 3


def test_export_accepts_any_iterable_and_refuses_mixed_or_unknown_items():
    candles = sample(moxen.Candle, 2)
    assert pa.table(moxen_arrow.to_arrow(iter(candles))).num_rows == 2
    order = make_record(moxen.Order)
    raises_exactly(TypeError, "to_arrow(): item 2 is 'Order', not a Candle", moxen_arrow.to_arrow,
                   [*candles, order])
    raises_exactly(TypeError, "to_arrow(): item 0 is 'Order', not a Candle", moxen_arrow.to_arrow,
                   [order], moxen.Candle)
    raises_exactly(TypeError, "to_arrow(): expected moxen records, got 'int'", moxen_arrow.to_arrow, [1])
    raises_exactly(TypeError, "to_arrow(): no records to tell the class by; give it: to_arrow([], moxen.Candle)",
                   moxen_arrow.to_arrow, [])


# ------------------------------------------------------------ time units

NS_MIN = "1677-09-21T00:12:43.145224192Z"
NS_MAX = "2262-04-11T23:47:16.854775807Z"


@pytest.mark.parametrize("unit, text, back", [
    ("us", "2024-01-02T03:04:05.123456789Z", at(2024, 1, 2, 3, 4, 5, 123456)),
    ("us", "1969-12-31T23:59:59.999999999Z", at(1969, 12, 31, 23, 59, 59, 999999)),
    ("us", "2016-12-31T23:59:60.5Z", at(2016, 12, 31, 23, 59, 59, 500000)),  # as a Python read shows it
    ("ns", "2024-01-02T03:04:05.123456789Z", at(2024, 1, 2, 3, 4, 5, 123456)),
    ("ns", NS_MIN, None),
    ("ns", NS_MAX, None),
    ("ns", "1969-12-31T23:59:59.999999999Z", None),
    ("ns", "2016-12-31T23:59:60.000000001Z", None),
])
def test_each_unit_round_trips_inside_its_range(unit, text, back):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # reading a leap second back warns
        order = make_record(moxen.Order, create_time=text)
        table = pa.table(moxen_arrow.to_arrow([order], unit=unit))
        assert table.schema.field("create_time").type == pa.timestamp(unit, tz="UTC")
        ns = ns_since_epoch(text.replace(":60.", ":59."))  # a leap second goes out in second 59
        # ns keeps every digit; us drops those below the microsecond (floor), as a Python read does
        assert table.column("create_time").cast(pa.int64())[0].as_py() == (ns if unit == "ns" else ns // 1000)
        [again] = moxen_arrow.from_arrow(table, moxen.Order)
        if back is not None:
            assert again.create_time == back
        assert pa.table(moxen_arrow.to_arrow([again], unit=unit)).equals(table)
        if unit == "ns" and ":60." not in text:  # exact: the same record again
            same([again], [order])


def ns_since_epoch(text):
    """Nanoseconds since the epoch of RFC 3339 text in UTC, of any year the
    records hold (proleptic Gregorian days, as the core counts them)."""
    m = re.fullmatch(r"(-?\d+)-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)(?:\.(\d+))?Z", text)
    y, mo, d, h, mi, s = (int(g) for g in m.groups()[:6])
    y -= mo <= 2
    era = (y if y >= 0 else y - 399) // 400
    yoe = y - era * 400
    doy = (153 * (mo - 3 if mo > 2 else mo + 9) + 2) // 5 + d - 1
    days = era * 146097 + yoe * 365 + yoe // 4 - yoe // 100 + doy - 719468
    return (days * 86400 + h * 3600 + mi * 60 + s) * 10**9 + int((m.group(7) or "").ljust(9, "0"))


def test_microseconds_hold_the_records_whole_range():
    ends = pa.table({"create_time": pa.array([MIN_SECONDS * 10**6, MAX_SECONDS * 10**6 + 999_999, -1],
                                             pa.timestamp("us", tz="UTC"))})
    table = pa.table(moxen_arrow.to_arrow([make_record(moxen.Order)] * 3)).drop_columns(["create_time"])
    table = table.append_column("create_time", ends.column(0))
    orders = moxen_arrow.from_arrow(table, moxen.Order)
    raises_exactly(ValueError, year_out_of_range(-262143), getattr, orders[0], "create_time")
    assert orders[2].create_time == at(1969, 12, 31, 23, 59, 59, 999999)
    assert pa.table(moxen_arrow.to_arrow(orders)).column("create_time").cast(pa.int64()) \
        .equals(ends.column(0).cast(pa.int64()))


@pytest.mark.parametrize("unit, per_second", [("s", 1), ("ms", 10**3), ("us", 10**6)])
def test_each_unit_reads_its_ends_and_refuses_just_past_them(unit, per_second):
    first, last = MIN_SECONDS * per_second, (MAX_SECONDS + 1) * per_second - 1
    base = pa.table(moxen_arrow.to_arrow([make_record(moxen.Order)] * 2)).drop_columns(["create_time"])

    def read(values):
        table = base.append_column("create_time", pa.array(values, pa.timestamp(unit, tz="UTC")))
        return moxen_arrow.from_arrow(table, moxen.Order)

    ends = read([first, last])
    assert pa.table(moxen_arrow.to_arrow(ends, unit="us")).column("create_time").cast(pa.int64()).to_pylist() == \
        [first * (10**6 // per_second), last * (10**6 // per_second)]
    for row, value in ((0, first - 1), (1, last + 1)):
        values = [0, 0]
        values[row] = value
        raises_exactly(ValueError, f"column 'create_time', row {row}: {value} {unit} since the epoch is outside the "
                       "years moxen holds (-262143 to 262142)", read, values)


@pytest.mark.parametrize("text, shown", [
    ("1677-09-21T00:12:43.145224191Z", "1677-09-21T00:12:43.145224191Z"),
    ("2262-04-11T23:47:16.854775808Z", "2262-04-11T23:47:16.854775808Z"),
    ("0001-01-01T00:00:00Z", "0001-01-01T00:00:00.000000000Z"),
])
def test_nanoseconds_refuse_an_instant_outside_their_range(text, shown):
    order = make_record(moxen.Order, create_time=text)
    raises_exactly(ValueError, f"to_arrow(): item 1, field 'create_time': {shown} is outside the range of "
                   "timestamp[ns] (1677-09-21T00:12:43.145224192Z to 2262-04-11T23:47:16.854775807Z)",
                   moxen_arrow.to_arrow, [make_record(moxen.Order), order], unit="ns")


def test_requested_schema_is_followed_where_it_asks_for_what_the_table_offers():
    stream = moxen_arrow.to_arrow(sample(moxen.Order, 3))
    default = pa.schema(stream)
    wanted = pa.schema([f.with_type(pa.large_string()) if f.type == pa.string()
                        else f.with_type(pa.timestamp("ns", tz="UTC")) if f.name == "create_time" else f
                        for f in default])
    got = reader_of(stream, wanted).read_all()
    assert got.schema == wanted
    same(moxen_arrow.from_arrow(got, moxen.Order), sample(moxen.Order, 3))
    # A request the table does not offer (a float as int64) gets the table's
    # own schema, which the consumer then casts or refuses as it likes.
    capsule_schema = pa.schema([f.with_type(pa.int64()) if f.name == "fee" else f for f in default])
    assert reader_of(stream, capsule_schema).schema == default


# Texts of 12 bytes or fewer sit in their views, longer ones in the data
# buffer; batches of four rows, so that each batch has both.
VIEW_TEXTS = ["", "a", "exactly12byt", "thirteen byte", "长" * 5, "x" * 300, "\x00" * 13]


@pytest.mark.skipif(not hasattr(pa, "string_view"), reason="pyarrow reads string_view from version 16")
def test_texts_go_out_as_string_view_when_asked():
    orders = [make_record(moxen.Order, id=t, code=t[::-1]) for t in VIEW_TEXTS]
    stream = moxen_arrow.to_arrow(orders, batch_rows=4)
    wanted = pa.schema([f.with_type(pa.string_view()) if f.type == pa.string() else f for f in pa.schema(stream)])
    got = reader_of(stream, wanted).read_all()
    assert got.schema == wanted
    got.validate(full=True)
    assert got.column("id").to_pylist() == VIEW_TEXTS
    same(moxen_arrow.from_arrow(got, moxen.Order), orders)
    pl = pytest.importorskip("polars")
    assert pl.from_arrow(got)["code"].to_list() == [t[::-1] for t in VIEW_TEXTS]


# ------------------------------------------------------------------- in

def candle_table(**columns):
    """A table of the sample candles, with some columns replaced, removed
    (None) or added at the end; "-name" removes a column first."""
    table = pa.table(moxen_arrow.to_arrow(sample(moxen.Candle, 5)))
    for name, column in columns.items():
        if name.startswith("-"):
            table = table.remove_column(table.column_names.index(name[1:]))
        elif name in table.column_names:
            i = table.column_names.index(name)
            table = table.set_column(i, name, column) if column is not None else table.remove_column(i)
        else:
            table = table.append_column(name, column)
    return table


def enum_names(cls, values):
    return [ENUM_MEMBERS[cls][v] for v in values]


KINDS = [0, 1, 0, 1, 0]
INTERVALS = [0, 1, 2, 3, 4]
TIMES_US = [ns // 1000 for ns in [0, -1_000, 1_704_067_200_123_456_000, 86_400_000_000, 1_000]]
ACCEPTED = {
    "code as large_string": dict(code=pa.array(["a", "bb", "", "长", "\x00"], pa.large_string())),
    **({"code as string_view": dict(code=pa.array(["a", "inline12byte", "out of line texts", "长" * 9, ""],
                                                  pa.string_view()))} if hasattr(pa, "string_view") else {}),
    "code as dictionary<int32, string>": dict(code=pa.array(["a", "b", "a", "c", "b"]).dictionary_encode()),
    "code as dictionary<int16, large_string>": dict(code=pa.DictionaryArray.from_arrays(
        pa.array([1, 0, 1, 1, 0], pa.int16()), pa.array(["x", "y"], pa.large_string()))),
    "open as float32": dict(open=pa.array([1.5, -2.25, 0.0, 3e38, 1e-40], pa.float32())),
    "open as exact int64": dict(open=pa.array([2**53, -(2**53), 0, 7, 2**62], pa.int64())),
    "open as uint64": dict(open=pa.array([2**64 - 2**11, 0, 1, 2, 3], pa.uint64())),
    "trades as int8": dict(trades=pa.array([-128, 127, 0, 1, -1], pa.int8())),
    "trades as uint32": dict(trades=pa.array([2**32 - 1, 0, 1, 2, 3], pa.uint32())),
    "trades as uint64 below 2**63": dict(trades=pa.array([2**63 - 1, 0, 1, 2, 3], pa.uint64())),
    "kind as int values": dict(kind=pa.array(KINDS, pa.int64())),
    "kind as uint8 values": dict(kind=pa.array(KINDS, pa.uint8())),
    "interval as names": dict(interval=pa.array(enum_names(moxen.CandleInterval, INTERVALS))),
    "interval as large_string names": dict(interval=pa.array(enum_names(moxen.CandleInterval, INTERVALS),
                                                             pa.large_string())),
    "interval as a dictionary in its own order": dict(interval=pa.DictionaryArray.from_arrays(
        pa.array([4, 3, 2, 1, 0], pa.uint32()), pa.array(list(reversed(ENUM_MEMBERS[moxen.CandleInterval]))))),
    "interval as a dictionary with unused entries": dict(interval=pa.DictionaryArray.from_arrays(
        pa.array([1, 2, 3, 4, 5], pa.int64()), pa.array(["Nope", *ENUM_MEMBERS[moxen.CandleInterval]]))),
    **{f"open_time as timestamp[{u}, tz={z}]": dict(open_time=pa.array(
        [v // {"s": 10**6, "ms": 1000, "us": 1, "ns": 1}[u] * (1000 if u == "ns" else 1) for v in TIMES_US],
        pa.timestamp(u, tz=z))) for u in ("s", "ms", "us", "ns") for z in ("UTC", "Etc/UTC", "+00:00")},
    "extra columns and another order": {"extra": pa.array([None] * 5, pa.null()), "-code": None,
                                        "code": pa.array(list("abcde"))},
    "a null in a column the record does not use": dict(unused=pa.array([None, 1, None, 2, 3])),
}


def expected_value(column, i):
    """What a record field holds for row i of an accepted column."""
    value = column[i].as_py()
    if isinstance(value, datetime.datetime):
        return value.astimezone(UTC)
    return value


@pytest.mark.parametrize("columns", ACCEPTED.values(), ids=ACCEPTED.keys())
def test_accepted_column_types(columns):
    table = candle_table(**columns)
    candles = moxen_arrow.from_arrow(table, moxen.Candle)
    for name, column in columns.items():
        if name not in FIELDS[moxen.Candle]:
            continue
        got = [getattr(c, name) for c in candles]
        if name in ("kind", "interval"):
            cls = type(got[0])
            values = column.to_pylist()
            want = [v if isinstance(v, int) else ENUM_MEMBERS[cls].index(v) for v in values]
            assert [int(g) for g in got] == want
        else:
            want = [expected_value(column, i) for i in range(5)]
            if name == "open":
                want = [float(w) for w in want]
            assert got == want, name


def test_table_of_chunks_slices_and_readers():
    records = sample(moxen.Position, 9)
    table = pa.table(moxen_arrow.to_arrow(records, batch_rows=4))
    same(moxen_arrow.from_arrow(table.slice(3, 5), moxen.Position), records[3:8])
    same(moxen_arrow.from_arrow(table.combine_chunks().slice(2, 3), moxen.Position), records[2:5])
    batch = table.combine_chunks().to_batches()[0].slice(1, 2)
    same(moxen_arrow.from_arrow(batch, moxen.Position), records[1:3])
    reader = pa.RecordBatchReader.from_batches(table.schema, table.to_batches())
    same(moxen_arrow.from_arrow(reader, moxen.Position), records)


# -------------------------------------------------------------- refusals

def bad_utf8():
    good = pa.array(["a", "b", "c", "d", "e"])
    data = pa.py_buffer(b"abc\xffe")
    return pa.Array.from_buffers(pa.string(), 5, [None, good.buffers()[1], data])


REFUSED = [
    ("null in a text column", dict(code=pa.array(["a", None, "c", "d", "e"])), ValueError,
     "column 'code', row 1: null, and Candle has no optional fields"),
    ("null in a float column", dict(close=pa.array([1.0, 2.0, 3.0, 4.0, None])), ValueError,
     "column 'close', row 4: null, and Candle has no optional fields"),
    ("null in a dictionary entry", dict(code=pa.DictionaryArray.from_arrays(
        pa.array([0, 1, 0, 0, 0], pa.int8()), pa.array(["a", None]))), ValueError,
     "column 'code', row 1: null, and Candle has no optional fields"),
    ("null enumeration entry", dict(kind=pa.DictionaryArray.from_arrays(
        pa.array([0, 0, 1, 0, 0], pa.int8()), pa.array(["Spot", None]))), ValueError,
     "column 'kind', row 2: null, and Candle has no optional fields"),
    ("missing columns, all named", dict(open=None, trades=None, code=None), ValueError,
     "Candle needs columns that the data lacks: 'code', 'open', 'trades'"),
    ("a type the table does not accept", dict(open=pa.array(["1"] * 5)), TypeError,
     "column 'open' is string, which a float64 field (Candle.open) cannot be read from; it takes double, "
     "float, or integers that a double holds exactly"),
    ("a float for an integer", dict(trades=pa.array([1.0] * 5)), TypeError,
     "column 'trades' is double, which an int64 field (Candle.trades) cannot be read from; it takes integers"),
    ("a date for a date-time", dict(open_time=pa.array([datetime.date(2024, 1, 1)] * 5)), TypeError,
     "column 'open_time' is date32[day], which a date-time field (Candle.open_time) cannot be read from; it "
     "takes timestamp with time zone UTC"),
    ("uint64 beyond int64", dict(trades=pa.array([0, 0, 0, 2**63, 0], pa.uint64())), ValueError,
     "column 'trades', row 3: 9223372036854775808 does not fit in int64"),
    ("an integer a double does not hold", dict(open=pa.array([0, 2**53 + 1, 0, 0, 0])), ValueError,
     "column 'open', row 1: 9007199254740993 is not exactly a float64"),
    ("a naive timestamp", dict(open_time=pa.array([0] * 5, pa.timestamp("ms"))), ValueError,
     "column 'open_time': timestamp[ms] has no time zone, and moxen takes UTC instants only; declare the column "
     "UTC first (pyarrow: pyarrow.compute.assume_timezone(column, 'UTC'), or a cast to pyarrow.timestamp('ms', "
     "tz='UTC'); polars: .dt.replace_time_zone('UTC'); DuckDB: TIMESTAMPTZ with the session's TimeZone set to "
     "'UTC')"),
    ("another zone", dict(close_time=pa.array([0] * 5, pa.timestamp("us", tz="Asia/Shanghai"))), ValueError,
     "column 'close_time': timestamp[us, tz=Asia/Shanghai] is not in UTC; convert it first (pyarrow: a cast to "
     "pyarrow.timestamp('us', tz='UTC'); polars: .dt.convert_time_zone('UTC'))"),
    ("text that is not UTF-8", dict(code=bad_utf8()), ValueError,
     "column 'code', row 3: b'\\xff': text is not valid UTF-8"),
    ("an enumeration value outside its class", dict(interval=pa.array([0, 1, 5, 0, 0], pa.int8())), ValueError,
     "column 'interval', row 2: 5 is not a value of CandleInterval (0 to 4)"),
    ("a negative enumeration value", dict(kind=pa.array([0, -1, 0, 0, 0], pa.int32())), ValueError,
     "column 'kind', row 1: -1 is not a value of TradeKind (0 to 1)"),
    ("an enumeration name outside its class", dict(kind=pa.array(["Spot", "Spot", "Spot", "Swap", "Spot"])),
     ValueError, "column 'kind', row 3: 'Swap' is not a member of TradeKind"),
    ("a dictionary name outside its class", dict(kind=pa.array(["Spot", "spot", "Spot", "Spot", "Spot"])
                                                 .dictionary_encode()),
     ValueError, "column 'kind', row 1: 'spot' is not a member of TradeKind"),
    ("an instant outside the records' years", dict(open_time=pa.array([0, 0, 0, 0, 2**63 - 1],
                                                                     pa.timestamp("s", tz="UTC"))), ValueError,
     "column 'open_time', row 4: 9223372036854775807 s since the epoch is outside the years moxen holds "
     "(-262143 to 262142)"),
    ("int32 out of range", "leverage", ValueError, "column 'leverage', row 2: 2147483648 does not fit in int32"),
]


# The names that mean UTC in a timestamp's zone: offsets written as UTC, and
# the tz database's zones of offset 0 that never keep daylight time (Etc/UTC,
# Etc/GMT and their links).
UTC_ZONES = ["UTC", "utc", "Z", "+00:00", "-00:00", "+0000", "+00",
             "Etc/UTC", "Etc/UCT", "UCT", "Etc/Universal", "Universal", "Etc/Zulu", "Zulu",
             "Etc/GMT", "GMT", "GMT0", "Etc/GMT0", "Etc/GMT+0", "Etc/GMT-0", "GMT+0", "GMT-0",
             "Greenwich", "Etc/Greenwich"]


@pytest.mark.parametrize("zone", UTC_ZONES)
def test_every_zone_that_means_utc_is_read(zone):
    table = candle_table(open_time=pa.array([0, 1, 2, 3, 4], pa.timestamp("s", tz=zone)))
    assert [c.open_time for c in moxen_arrow.from_arrow(table, moxen.Candle)] == [
        datetime.datetime.fromtimestamp(i, UTC) for i in range(5)]


@pytest.mark.parametrize("zone", [z for z in UTC_ZONES if "/" in z or z.isalpha() and z not in ("Z", "utc")])
def test_the_utc_zone_names_are_the_tz_databases_zones_of_utc(zone):
    zoneinfo = pytest.importorskip("zoneinfo")
    try:
        tz = zoneinfo.ZoneInfo(zone)
    except zoneinfo.ZoneInfoNotFoundError:
        pytest.skip(f"no {zone} in this tz database")
    for when in (datetime.datetime(1900, 1, 1), datetime.datetime(1970, 7, 1), datetime.datetime(2024, 1, 1)):
        assert tz.utcoffset(when) == datetime.timedelta(0) and not tz.dst(when)


@pytest.mark.parametrize("zone", ["Etc/GMT+1", "GMT-1", "Europe/London", "Africa/Abidjan", "+01:00", "gmt", ""])
def test_a_zone_that_is_not_utc_is_refused(zone):
    table = candle_table(open_time=pa.array([0] * 5, pa.timestamp("s", tz=zone)))
    with pytest.raises(ValueError, match="^column 'open_time': timestamp\\[s"):
        moxen_arrow.from_arrow(table, moxen.Candle)


def test_a_field_named_by_two_columns_is_refused():
    """Which of two columns named as a field is meant cannot be told: the
    table is refused, whichever comes first; a repeated name that no field
    reads is no concern of the import."""
    orders = sample(moxen.Order, 3)
    table = pa.table(moxen_arrow.to_arrow(orders))
    other_price = pa.array([9.0, 9.0, 9.0])
    message = ("the data has 2 columns named 'price', and Order.price is read from exactly one; rename or drop "
               "the others")
    for columns, names in [(table.columns + [other_price], table.column_names + ["price"]),
                           ([other_price] + table.columns, ["price"] + table.column_names)]:
        doubled = pa.Table.from_arrays(columns, names=names)
        raises_exactly(ValueError, message, moxen_arrow.from_arrow, doubled, moxen.Order)
        raises_exactly(ValueError, message, moxen_arrow.iter_batches, doubled, moxen.Order)
    tripled = pa.Table.from_arrays(table.columns + [table.column("id")] * 2, names=table.column_names + ["id"] * 2)
    raises_exactly(ValueError, "the data has 3 columns named 'id', and Order.id is read from exactly one; rename "
                   "or drop the others", moxen_arrow.from_arrow, tripled, moxen.Order)
    notes = pa.Table.from_arrays(table.columns + [other_price] * 2, names=table.column_names + ["note"] * 2)
    same(moxen_arrow.from_arrow(notes, moxen.Order), orders)


@pytest.mark.serial
@pytest.mark.parametrize("case", REFUSED, ids=[c[0] for c in REFUSED])
def test_refusals_name_column_row_and_value_and_keep_nothing(case):
    _, columns, exc, message = case
    if columns == "leverage":
        table = pa.table(moxen_arrow.to_arrow(sample(moxen.Position, 3)))
        table = table.set_column(table.column_names.index("leverage"), "leverage",
                                 pa.array([0, 1, 2**31, 3, 4][:3], pa.int64()))
        cls = moxen.Position
    else:
        table, cls = candle_table(**columns), moxen.Candle
    raises_exactly(exc, message, moxen_arrow.from_arrow, table, cls)
    with pytest.raises(exc):
        next(moxen_arrow.iter_batches(table, cls))
    assert least_growth(lambda: refuse(table, cls, exc)) == 0


def refuse(table, cls, exc):
    for call in (moxen_arrow.from_arrow, lambda t, c: list(moxen_arrow.iter_batches(t, c))):
        try:
            call(table, cls)
        except exc:
            pass


def raw_strings(values):
    """A string array of the given bytes, UTF-8 or not."""
    offsets = [0]
    for v in values:
        offsets.append(offsets[-1] + len(v))
    return pa.Array.from_buffers(pa.string(), len(values), [None, pa.py_buffer(struct.pack(f"<{len(offsets)}i", *offsets)),
                                                            pa.py_buffer(b"".join(values))])


# A refused text is shown as the str it is, or as bytes when it is not UTF-8,
# cut at 64 bytes (at a character's start) and then followed by "...".
LONG_VALUES = [
    ("a" + "é" * 40).encode(),  # byte 64 falls inside an é
    b"\x00" * 70,
    b"\xff" * 70,
    b"a" * 70 + b"\xff",  # not UTF-8, but only after the first 64 bytes
    "\U000e0001".encode() * 17,  # 68 bytes of a character shown as 10
    b"'\"" * 40,  # both quotes: the repr escapes one of them
    "é".encode() * 32,  # exactly 64 bytes: shown whole
]


def shown(value):
    try:
        text = value.decode()
    except UnicodeDecodeError:
        return repr(value[:64]) + ("..." if len(value) > 64 else "")
    cut = text
    while len(cut.encode()) > 64:
        cut = cut[:-1]
    return repr(cut) + ("..." if cut != text else "")


@pytest.mark.parametrize("value", LONG_VALUES, ids=range(len(LONG_VALUES)))
def test_a_long_refused_value_is_shown_whole_and_cut_at_a_character(value):
    kind = raw_strings([b"Spot", value, b"Spot", b"Spot", b"Spot"])
    raises_exactly(ValueError, f"column 'kind', row 1: {shown(value)} is not a member of TradeKind",
                   moxen_arrow.from_arrow, candle_table(kind=kind), moxen.Candle)
    raises_exactly(ValueError, f"column 'kind', row 1: {shown(value)} is not a member of TradeKind",
                   moxen_arrow.from_arrow, candle_table(kind=pa.DictionaryArray.from_arrays(
                       pa.array([0, 1, 0, 0, 0], pa.int8()), raw_strings([b"Spot", value]))), moxen.Candle)
    code = raw_strings([b"a", b"b", b"c", value, b"e"])
    if shown(value).startswith("b'"):
        raises_exactly(ValueError, f"column 'code', row 3: {shown(value)}: text is not valid UTF-8",
                       moxen_arrow.from_arrow, candle_table(code=code), moxen.Candle)
    else:
        assert moxen_arrow.from_arrow(candle_table(code=code), moxen.Candle)[3].code == value.decode()


# Texts are checked one by one, whatever their storage: a character cut
# between two rows leaves their bytes together valid and each of them not.
SPLIT = raw_strings([b"a", "长".encode()[:2], "长".encode()[2:], b"d", b"e"])
SPLIT_CODES = [
    ("utf8", SPLIT),
    ("large utf8", SPLIT.cast(pa.large_string())),
    *([("utf8 view", SPLIT.cast(pa.string_view()))] if hasattr(pa, "string_view") else []),
    ("a dictionary", pa.DictionaryArray.from_arrays(pa.array([0, 1, 2, 0, 0], pa.int8()), SPLIT)),
]


@pytest.mark.parametrize("code", [c for _, c in SPLIT_CODES], ids=[name for name, _ in SPLIT_CODES])
def test_a_character_cut_between_rows_is_refused_at_the_first(code):
    raises_exactly(ValueError, "column 'code', row 1: b'\\xe9\\x95': text is not valid UTF-8",
                   moxen_arrow.from_arrow, candle_table(code=code), moxen.Candle)


def test_only_the_dictionary_entries_that_rows_use_are_checked():
    entries = raw_strings([b"a", b"\xff", "长".encode(), b"b"])
    code = pa.DictionaryArray.from_arrays(pa.array([0, 2, 2, 3, 0], pa.int8()), entries)
    got = moxen_arrow.from_arrow(candle_table(code=code), moxen.Candle)
    assert [c.code for c in got] == ["a", "长", "长", "b", "a"]


def least_growth(call, rounds=4, calls=100):
    """The least growth, over `rounds` rounds of `calls` calls after one
    round of warm-up, of the live objects plus the C heap in KiB, less half
    the calls: above zero when every call keeps an object or a KiB of native
    memory; caches and free lists grow once, a leak grows every round."""
    from test_refleaks import heap_in_use
    if SANITIZED:
        return 0
    grown = []
    for _ in range(rounds + 1):
        gc.collect()
        blocks, heap = sys.getallocatedblocks(), heap_in_use() if heap_in_use else 0
        for _ in range(calls):
            call()
        gc.collect()
        heap_grew = (heap_in_use() - heap) // 1024 if heap_in_use else 0
        grown.append(max(0, sys.getallocatedblocks() - blocks) + max(0, heap_grew))
    return max(0, min(grown[1:]) - calls // 2)


@pytest.mark.serial
@pytest.mark.skipif(SANITIZED, reason="nothing is measured under the sanitizers")
def test_the_growth_measure_sees_a_record_kept_per_call():
    kept = []
    assert least_growth(lambda: kept.append(make_record(moxen.Pair))) > 0


def test_a_refusal_releases_the_stream_and_later_batches_are_never_read():
    good = pa.table(moxen_arrow.to_arrow(sample(moxen.Candle, 2)))
    bad = candle_table(code=pa.array(["a", None, "c", "d", "e"])).cast(good.schema.remove_metadata()
                                                                       .set(1, pa.field("code", pa.string())))
    state = {"yielded": 0, "closed": False}

    def batches():
        try:
            for batch in (good.to_batches()[0], bad.to_batches()[0], good.to_batches()[0]):
                state["yielded"] += 1
                yield batch
        finally:
            state["closed"] = True

    schema = bad.schema
    reader = pa.RecordBatchReader.from_batches(schema, batches())
    raises_exactly(ValueError, "column 'code', row 3: null, and Candle has no optional fields",
                   moxen_arrow.from_arrow, reader, moxen.Candle)
    del reader
    gc.collect()
    assert state == {"yielded": 2, "closed": True}


def test_iterator_yields_batch_by_batch_and_stops_after_a_refusal():
    bad = candle_table(trades=pa.array([1, 2, 3, 4, None]))
    table = pa.concat_tables([pa.table(moxen_arrow.to_arrow(sample(moxen.Candle, 3))).cast(bad.schema)] * 2 + [bad])
    it = moxen_arrow.iter_batches(table, moxen.Candle)
    assert iter(it) is it
    assert len(next(it)) == 3 and len(next(it)) == 3
    raises_exactly(ValueError, "column 'trades', row 10: null, and Candle has no optional fields", next, it)
    with pytest.raises(StopIteration):
        next(it)


def long_candle_table(rows=300_000):
    """One batch of many rows: its conversion runs over many chunks, with
    pending signals handled between them."""
    one = pa.table(moxen_arrow.to_arrow(sample(moxen.Candle, 5)))
    return pa.concat_tables([one] * (rows // 5)).combine_chunks()


@pytest.fixture
def timer_signal():
    """Installs a SIGALRM handler that fires every `every` seconds until stopped or the test ends."""
    signal = pytest.importorskip("signal")
    if not hasattr(signal, "setitimer"):
        pytest.skip("no interval timer here")
    previous = None

    def stop():
        signal.setitimer(signal.ITIMER_REAL, 0, 0)

    def install(handler, every=0.001):
        nonlocal previous
        previous = signal.signal(signal.SIGALRM, handler)
        signal.setitimer(signal.ITIMER_REAL, every, every)
        return stop

    yield install
    stop()
    if previous is not None:
        signal.signal(signal.SIGALRM, previous)


@pytest.mark.serial
def test_ctrl_c_stops_a_long_import_and_keeps_nothing(timer_signal):
    table = long_candle_table()

    def interrupt(signum, frame):
        stop()
        raise KeyboardInterrupt

    gc.collect()
    blocks = sys.getallocatedblocks()
    stop = timer_signal(interrupt)
    with pytest.raises(KeyboardInterrupt):
        for _ in range(1000):  # the timer fires inside one of them
            moxen_arrow.from_arrow(table, moxen.Candle)
    gc.collect()
    assert sys.getallocatedblocks() - blocks < 1000


@pytest.mark.serial
def test_a_signal_handler_never_meets_a_list_being_filled(timer_signal):
    # The records' list is filled as the rows are made; a handler that walks
    # every object between chunks must not find it half made.
    table = long_candle_table(100_000)
    rows = table.num_rows
    calls = {"n": 0, "inside": False}

    def walk(signum, frame):
        if calls["inside"]:  # the timer fires again while a walk runs
            return
        calls["n"] += 1
        calls["inside"] = True
        for o in gc.get_objects():
            if type(o) is list and len(o) == rows:
                o.count(None)  # reads every item
        calls["inside"] = False

    stop = timer_signal(walk, every=0.005)
    records = moxen_arrow.from_arrow(table, moxen.Candle)
    stop()
    assert calls["n"] > 0
    assert len(records) == rows and fields(records[-1]) == fields(records[4])


def test_import_refuses_what_is_not_arrow_data():
    raises_exactly(TypeError, "from_arrow() takes Arrow data (an object with __arrow_c_stream__ or "
                   "__arrow_c_array__: a pyarrow Table or RecordBatch, a polars DataFrame, a DuckDB result, ...), "
                   "not 'list'", moxen_arrow.from_arrow, [], moxen.Candle)
    raises_exactly(TypeError, "expected a table of columns (an Arrow struct), got int64",
                   moxen_arrow.from_arrow, pa.array([1, 2]), moxen.Candle)

    class Liar:
        def __arrow_c_stream__(self, requested_schema=None):
            return "not a capsule"

    raises_exactly(TypeError, "from_arrow(): __arrow_c_stream__() of 'Liar' returned no live "
                   "'arrow_array_stream' capsule", moxen_arrow.from_arrow, Liar(), moxen.Candle)

    class Failing:
        def __arrow_c_stream__(self, requested_schema=None):
            raise KeyError("producer")

    with pytest.raises(KeyError):
        moxen_arrow.from_arrow(Failing(), moxen.Candle)


def test_producers_are_asked_with_requested_schema_none():
    """requested_schema goes to the producer as None, positionally, as pyarrow
    passes it: polars 1.3's DataFrame.__arrow_c_stream__ has no default."""
    table = candle_table()
    asked = []

    class Stream:
        def __arrow_c_stream__(self, requested_schema):
            asked.append(requested_schema)
            return table.__arrow_c_stream__(requested_schema)

    class Batch:
        def __arrow_c_array__(self, requested_schema):
            asked.append(requested_schema)
            return table.to_batches()[0].__arrow_c_array__(requested_schema)

    expected = moxen_arrow.from_arrow(table, moxen.Candle)
    same(moxen_arrow.from_arrow(Stream(), moxen.Candle), expected)
    same(moxen_arrow.from_arrow(Batch(), moxen.Candle), expected)
    same(next(moxen_arrow.iter_batches(Stream(), moxen.Candle)), expected)
    assert asked == [None, None, None]


def test_a_producer_error_is_raised_with_its_message():
    schema = candle_table().schema

    def batches():
        yield candle_table().to_batches()[0]
        raise OSError("disk gone")

    reader = pa.RecordBatchReader.from_batches(schema, batches())
    with pytest.raises(RuntimeError, match="the Arrow stream failed to give its next batch: .*disk gone"):
        moxen_arrow.from_arrow(reader, moxen.Candle)


# -------------------------------------------------------------- threads

def test_a_consumer_reads_and_releases_on_other_threads():
    """pyarrow reads the stream on a thread of its own, without the
    interpreter lock, while this thread keeps making records; batches and
    the stream are released on yet other threads."""
    records = sample(moxen.Candle, 50) * 200
    stream = moxen_arrow.to_arrow(records, batch_rows=997)
    results, errors = [], []

    def consume():
        try:
            reader = reader_of(stream)
            batches = list(reader)
            del reader  # the stream is released here, on this thread
            results.append(batches)
        except BaseException as e:  # pragma: no cover - reported below
            errors.append(e)

    threads = [threading.Thread(target=consume) for _ in range(3)]
    for t in threads:
        t.start()
    churn = [make_record(moxen.Order) for _ in range(2000)]
    for t in threads:
        t.join()
    assert not errors and len(results) == 3
    batches = results[0]
    holder = []
    releaser = threading.Thread(target=lambda: holder.append(pa.Table.from_batches(batches).combine_chunks()))
    releaser.start()
    releaser.join()
    del results, batches
    table = holder.pop()
    same(moxen_arrow.from_arrow(table, moxen.Candle)[:50], records[:50])
    assert table.num_rows == len(records) and len(churn) == 2000
