"""moxen_arrow with the Arrow libraries people use: pyarrow, polars, DuckDB
and nanoarrow each read an export and produce an import, for every record
class; a property test sends random records (texts of every length class,
every enumeration value, each time unit's range ends, the int64 and int32
ends) through each of them and back, exactly."""
import functools
import os

import pytest

import moxen
import moxen_arrow
from support import ENUM_MEMBERS, FIELDS, MAX_SECONDS, MIN_SECONDS, RECORD_CLASSES, SANITIZED

pa = pytest.importorskip("pyarrow")
hypothesis = pytest.importorskip("hypothesis")
from hypothesis import HealthCheck, given, settings, strategies as st  # noqa: E402

# The consumers' own wheels are not built with the sanitizers: their tests
# run in the ordinary suite only (the hand-made structs of test_arrow_capi
# cover the bridge under the sanitizers).
pytestmark = pytest.mark.skipif(SANITIZED, reason="consumer wheels are not instrumented")

UNIT_RANGE = {  # what each unit's column may hold, as integers of the unit
    "us": (MIN_SECONDS * 10**6, MAX_SECONDS * 10**6 + 999_999),
    "ns": (-(2**63), 2**63 - 1),
}


def kinds(cls):
    """{field: kind} with kind one of text, float64, int64, int32, date-time
    or an enumeration class, read from an exported empty table."""
    schema = pa.schema(moxen_arrow.to_arrow([], cls))
    out = {}
    for f in schema:
        if pa.types.is_dictionary(f.type):
            out[f.name] = next(e for e in ENUM_MEMBERS if e.__name__ == ENUM_OF[f.name])
        elif pa.types.is_timestamp(f.type):
            out[f.name] = "date-time"
        else:
            out[f.name] = {pa.string(): "text", pa.float64(): "float64", pa.int64(): "int64",
                           pa.int32(): "int32"}[f.type]
    return out


ENUM_OF = {"kind": "TradeKind", "interval": "CandleInterval", "type": "TradeType", "side": "TradeSide",
           "status": "OrderStatus"}

# Texts of every length class: empty, inline in a string view (up to 12
# bytes), just past it, and long; any code point but lone surrogates.
TEXTS = st.one_of(st.just(""), st.text(max_size=3), st.text(min_size=4, max_size=13),
                  st.text(min_size=13, max_size=200), st.sampled_from(["x" * 12, "长" * 4, "\x00" * 13]))
INT64 = st.one_of(st.sampled_from([-(2**63), 2**63 - 1, 0, -1]), st.integers(-(2**63), 2**63 - 1))
INT32 = st.one_of(st.sampled_from([-(2**31), 2**31 - 1, 0]), st.integers(-(2**31), 2**31 - 1))
FLOATS = st.floats(allow_nan=False)


def instants(unit):
    low, high = UNIT_RANGE[unit]
    return st.one_of(st.sampled_from([low, high, 0, -1, 1]), st.integers(low, high))


def columns(cls, unit, n):
    """A strategy for a dict of n values per field of cls."""
    field_kinds = kinds(cls)
    strategies = {}
    for name, kind in field_kinds.items():
        value = {"text": TEXTS, "float64": FLOATS, "int64": INT64, "int32": INT32,
                 "date-time": instants(unit)}.get(kind) if isinstance(kind, str) else \
            st.integers(0, len(ENUM_MEMBERS[kind]) - 1)
        strategies[name] = st.lists(value, min_size=n, max_size=n)
    return st.fixed_dictionaries(strategies)


def table_of(cls, unit, values):
    """The table of the given values in the export's own schema."""
    schema = pa.schema(moxen_arrow.to_arrow([], cls, unit=unit))
    arrays = []
    for f in schema:
        v = values[f.name]
        if pa.types.is_dictionary(f.type):
            members = ENUM_MEMBERS[next(e for e in ENUM_MEMBERS if e.__name__ == ENUM_OF[f.name])]
            arrays.append(pa.DictionaryArray.from_arrays(pa.array(v, pa.int8()), pa.array(members)))
        elif pa.types.is_timestamp(f.type):
            arrays.append(pa.array(v, pa.int64()).cast(f.type))
        else:
            arrays.append(pa.array(v, f.type))
    return pa.Table.from_arrays(arrays, schema=schema)


# ------------------------------------------------------------- consumers

def via_pyarrow(export):
    return pa.table(export)


def via_polars(export):
    pl = pytest.importorskip("polars")
    return pl.DataFrame(export)


@functools.cache
def duckdb_connection():
    """One connection for the module, kept open: in DuckDB 1.1 a result
    does not keep its connection open, and reading it after the connection
    is gone raises ConnectionException."""
    duckdb = pytest.importorskip("duckdb")
    con = duckdb.connect()
    con.execute("SET TimeZone = 'UTC'")
    return con


def via_duckdb(export):
    exported = export  # noqa: F841 (found by name by DuckDB's replacement scan)
    return duckdb_connection().sql("select * from exported")


def via_nanoarrow(export):
    na = pytest.importorskip("nanoarrow")
    return na.Array(export)


def via_nanoarrow_stream(export):
    na = pytest.importorskip("nanoarrow")
    return na.ArrayStream(export)


CONSUMERS = {"pyarrow": via_pyarrow, "polars": via_polars, "duckdb": via_duckdb, "nanoarrow": via_nanoarrow,
             "nanoarrow stream": via_nanoarrow_stream}
# DuckDB's TIMESTAMPTZ holds microseconds: the nanosecond unit goes through
# the others.
UNITS = {name: ("us",) if name == "duckdb" else ("us", "ns") for name in CONSUMERS}


def exact(cls, unit, records, again):
    """The records equal field by field, date-times to the nanosecond the
    unit keeps (compared through their exports, since a Python read covers
    neither nanoseconds nor years outside 1 to 9999)."""
    assert pa.table(moxen_arrow.to_arrow(again, cls, unit=unit)).equals(
        pa.table(moxen_arrow.to_arrow(records, cls, unit=unit)))


@pytest.mark.parametrize("consumer", CONSUMERS.values(), ids=CONSUMERS.keys())
@pytest.mark.parametrize("cls", RECORD_CLASSES, ids=lambda c: c.__name__)
def test_each_consumer_reads_an_export_and_gives_it_back(cls, consumer):
    values = {name: None for name in FIELDS[cls]}
    n = 6
    for name, kind in kinds(cls).items():
        if kind == "text":
            values[name] = ["", "a", "twelve bytes", "thirteen byte", "长" * 30, "BTCUSDT"]
        elif kind == "float64":
            values[name] = [0.0, -1.5, 1e300, float("inf"), -0.0, 5e-324]
        elif kind == "int64":
            values[name] = [-(2**63), 2**63 - 1, 0, 1, -1, 42]
        elif kind == "int32":
            values[name] = [-(2**31), 2**31 - 1, 0, 1, -1, 42]
        elif kind == "date-time":
            values[name] = [0, -1, 1_704_067_200_123_456, *UNIT_RANGE["us"], 86_400_000_000]
        else:
            values[name] = [i % len(ENUM_MEMBERS[kind]) for i in range(n)]
    table = table_of(cls, "us", values)
    records = moxen_arrow.from_arrow(table, cls)
    if consumer is via_polars:
        # polars' datetimes stop at the years its calendar holds
        records = moxen_arrow.from_arrow(table.slice(0, 3), cls)
    read = consumer(moxen_arrow.to_arrow(records))
    again = moxen_arrow.from_arrow(read, cls)
    exact(cls, "us", records, again)
    assert [list(moxen_arrow.iter_batches(consumer(moxen_arrow.to_arrow(records, batch_rows=2)), cls))]


@pytest.mark.parametrize("consumer", CONSUMERS.values(), ids=CONSUMERS.keys())
@pytest.mark.parametrize("cls", RECORD_CLASSES, ids=lambda c: c.__name__)
def test_random_records_round_trip_exactly(cls, consumer):
    name = next(k for k, v in CONSUMERS.items() if v is consumer)
    for unit in UNITS[name]:
        run_property(cls, unit, consumer)


def run_property(cls, unit, consumer):
    @settings(max_examples=int(os.environ.get("MOXEN_ARROW_EXAMPLES", "15")), deadline=None,
              suppress_health_check=list(HealthCheck))
    @given(st.integers(0, 9).flatmap(lambda n: columns(cls, unit, n)))
    def check(values):
        table = table_of(cls, unit, values)
        records = moxen_arrow.from_arrow(table, cls)
        assert pa.table(moxen_arrow.to_arrow(records, cls, unit=unit)).equals(table)
        if consumer is via_polars:
            records = [r for i, r in enumerate(records) if polars_holds(table, i, unit)]
        again = moxen_arrow.from_arrow(consumer(moxen_arrow.to_arrow(records, cls, unit=unit)), cls)
        exact(cls, unit, records, again)

    check()


YEARS_1_TO_9999_US = (-62135596800 * 10**6, 253402300800 * 10**6 - 1)


def polars_holds(table, i, unit):
    """polars reads its datetimes through a calendar of the years 1 to 9999
    (and refuses the rest when it converts the zone): rows outside stay out
    of its round trip."""
    low, high = YEARS_1_TO_9999_US if unit == "us" else UNIT_RANGE["ns"]
    return all(low <= table.column(f.name)[i].cast(pa.int64()).as_py() <= high
               for f in table.schema if pa.types.is_timestamp(f.type))


@pytest.mark.parametrize("query, column", [
    ("select * from orders join quotes using (code)", "price"),
    ("select q.*, o.* from orders o join quotes q on o.code = q.code", "code"),  # code comes first in an Order
])
def test_a_duckdb_join_that_keeps_both_prices_is_refused(query, column):
    """DuckDB keeps both sides' columns of a join under their own names: the
    quote's price must not be taken for the order's."""
    con = duckdb_connection()
    con.register("orders", table_of(moxen.Order, "us", dict(zip(FIELDS[moxen.Order], (
        ["o1"], [0], [0], [0], ["BTCUSDT"], [3], [1.0], [100.0], [1.0], [100.0], [0.0], [0])))))
    con.register("quotes", pa.table({"code": ["BTCUSDT"], "price": [99.5]}))
    with pytest.raises(ValueError) as info:
        moxen_arrow.from_arrow(con.sql(query), moxen.Order)
    assert str(info.value) == (f"the data has 2 columns named '{column}', and Order.{column} is read from exactly "
                               "one; rename or drop the others")


def test_duckdb_reads_on_its_own_threads():
    """DuckDB scans the stream from its worker threads, which do not hold
    the interpreter lock, and releases batches and the stream there."""
    duckdb = pytest.importorskip("duckdb")
    values = {name: None for name in FIELDS[moxen.Order]}
    n = 50_000
    for name, kind in kinds(moxen.Order).items():
        values[name] = ([f"o{i}" for i in range(n)] if kind == "text" else
                        [float(i) for i in range(n)] if kind == "float64" else
                        [i * 1000 for i in range(n)] if kind == "date-time" else
                        [i % len(ENUM_MEMBERS[kind]) for i in range(n)])
    orders = moxen_arrow.from_arrow(table_of(moxen.Order, "us", values), moxen.Order)
    con = duckdb.connect()
    con.execute("SET threads = 4")
    exported = moxen_arrow.to_arrow(orders, batch_rows=1000)  # noqa: F841 (read by name)
    rows = con.sql("select status, count(*), sum(volume) from exported group by status order by status").fetchall()
    assert rows == [(name, len(range(i, n, 6)), float(sum(range(i, n, 6))))
                    for i, name in sorted(enumerate(ENUM_MEMBERS[moxen.OrderStatus]), key=lambda p: p[1])]
