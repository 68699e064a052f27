"""A back test spread over processes (or machines) with Dask's distributed
scheduler: one task per code of a Parquet dataset partitioned by code.

Each worker streams its partition into moxen Candles through moxen_arrow,
batch by batch, runs the daily-close signal of strategy.py over every day,
and returns its orders as an Arrow table (Arrow tables travel between
processes as Arrow IPC, not as Python objects) together with its last
Candle, which travels by pickle. The driver joins the tables and queries
them with DuckDB.

moxen's records refuse pickle unless the process opts in with
moxen_arrow.enable_pickling(). Workers pickle their own results, so each
worker opts in too, here with a worker plugin (a `--preload` module that
calls it does the same for `dask worker` processes started by hand).

    python examples/parallel_backtest.py --data /tmp/candles --make-data   # write a small dataset
    python examples/parallel_backtest.py --data /tmp/candles --workers 2   # local cluster of 2 processes
    python examples/parallel_backtest.py --data /path --scheduler tcp://host:8786   # a real cluster
    python examples/parallel_backtest.py --data /tmp/candles --check      # distributed == one process

On a real cluster every worker needs moxen installed and the dataset at the
same path (a shared file system or object store that pyarrow reads).
"""

from __future__ import annotations

import argparse
import datetime
import pathlib
import random
import sys
import time

import duckdb
import pyarrow as pa
import pyarrow.dataset as ds
from dask.distributed import Client, LocalCluster, WorkerPlugin, as_completed

import moxen
import moxen_arrow

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from strategy import signal  # noqa: E402

UTC = datetime.timezone.utc
DAY_US = 86_400 * 10**6


# ---------------------------------------------------------------- the data

def make_dataset(path: str, codes: list[str], days: int = 30, per_day: int = 24, seed: int = 7) -> None:
    """Hourly candles of a random walk per code, as Parquet partitioned by
    code (code=BTCUSDT/...), the columns named as Candle's fields."""
    rng = random.Random(seed)
    start = int(datetime.datetime(2024, 1, 1, tzinfo=UTC).timestamp()) * 10**6
    columns: dict[str, list] = {name: [] for name in (
        "kind", "code", "interval", "open_time", "close_time", "open", "high", "low", "close", "volume",
        "amount", "trades")}
    for code in codes:
        price = rng.uniform(10, 1000)
        for hour in range(days * per_day):
            open_ = price
            price = max(0.01, price * (1 + rng.gauss(0, 0.01)))
            volume = rng.uniform(1, 100)
            t = start + hour * 3_600 * 10**6
            for name, value in (("kind", "Spot"), ("code", code), ("interval", "Hour1"), ("open_time", t),
                                ("close_time", t + 3_600 * 10**6), ("open", open_), ("high", max(open_, price)),
                                ("low", min(open_, price)), ("close", price), ("volume", volume),
                                ("amount", volume * price), ("trades", rng.randint(1, 500))):
                columns[name].append(value)
    table = pa.table({
        **columns,
        "open_time": pa.array(columns["open_time"], pa.timestamp("us", tz="UTC")),
        "close_time": pa.array(columns["close_time"], pa.timestamp("us", tz="UTC")),
    })
    ds.write_dataset(table, path, format="parquet", partitioning=["code"], partitioning_flavor="hive",
                     existing_data_behavior="delete_matching")


# The dataset's one partition key, read as text whatever it looks like (hive
# partitioning would read a code of digits as an integer).
PARTITIONING = ds.partitioning(pa.schema([("code", pa.string())]), flavor="hive")


def codes_of(path: str) -> list[str]:
    """The codes of the dataset's partitions, as the dataset reads them: hive
    partitioning writes a code's folder name encoded (BTC/USDT as
    code=BTC%2FUSDT), and filters on the code itself."""
    dataset = ds.dataset(path, format="parquet", partitioning=PARTITIONING)
    return sorted({ds.get_partition_keys(f.partition_expression)["code"] for f in dataset.get_fragments()})


# ------------------------------------------------------------ one partition

def backtest_code(path: str, code: str) -> tuple[pa.Table, moxen.Candle | None]:
    """The orders of the strategy over one code's candles, as an Arrow
    table, and the code's last candle. Runs on a worker."""
    dataset = ds.dataset(path, format="parquet", partitioning=PARTITIONING)
    reader = dataset.scanner(filter=ds.field("code") == code, batch_size=4096).to_reader()
    candles: list[moxen.Candle] = []
    for batch in moxen_arrow.iter_batches(reader, moxen.Candle):  # batch by batch, never the whole file
        candles.extend(batch)
    candles.sort(key=lambda c: c.open_time)
    days = sorted({moxen.truncate_to_day(c.open_time) for c in candles})
    buys = []
    for day in days:
        seen = [c for c in candles if c.open_time < day + datetime.timedelta(days=1)]
        if signal(seen):
            last = seen[-1]
            buys.append((f"{code}-{moxen.date_to_str(day)[:10]}", last.close, last.close_time))
    # No buys (fewer days than the signal's window, a falling price) is no
    # orders: an empty table of the orders' own schema, which to_arrow gives
    # for an empty list (a table of empty lists would type every column null).
    orders = [] if not buys else moxen_arrow.from_arrow(pa.table({
        "id": [b[0] for b in buys],
        "kind": ["Spot"] * len(buys), "type": ["Market"] * len(buys), "side": ["Long"] * len(buys),
        "code": [code] * len(buys), "status": ["Filled"] * len(buys),
        "volume": [1.0] * len(buys), "price": [b[1] for b in buys],
        "filled_volume": [1.0] * len(buys), "filled_price": [b[1] for b in buys], "fee": [0.0] * len(buys),
        "create_time": pa.array([b[2] for b in buys], pa.timestamp("us", tz="UTC")),
    }), moxen.Order)
    return pa.table(moxen_arrow.to_arrow(orders, moxen.Order)), (candles[-1] if candles else None)


# ------------------------------------------------------------------- driver

class MoxenPickling(WorkerPlugin):
    """Opts every worker of the cluster in to pickling moxen's records."""

    def setup(self, worker) -> None:
        import moxen_arrow
        moxen_arrow.enable_pickling()


def summary(orders: pa.Table) -> pa.Table:
    """Orders per code and what was spent, through DuckDB (to_arrow_table: every duckdb
    from 1.1 has it, and 2.0 deprecates fetch_arrow_table)."""
    return duckdb.sql(
        "select code, count(*) as orders, sum(filled_volume * filled_price) as spent, max(create_time) as last "
        "from orders group by code order by code").to_arrow_table()


def run_distributed(path: str, workers: int = 2, scheduler: str | None = None) -> tuple[pa.Table, dict]:
    moxen_arrow.enable_pickling()
    if scheduler is not None:
        client = Client(scheduler)
        cluster = None
    else:
        cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, dashboard_address=None)
        client = Client(cluster)
    try:
        client.register_plugin(MoxenPickling())
        codes = codes_of(path)
        futures = client.map(backtest_code, [path] * len(codes), codes)
        report_progress(futures, codes)
        results = client.gather(futures)
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    return join(codes, results)


def report_progress(futures: list, codes: list[str]) -> None:
    """One line on stderr per partition as the cluster finishes it: how many
    are done, which one, the time so far and an estimate of what is left."""
    start = time.monotonic()
    code_of = {future.key: code for future, code in zip(futures, codes)}
    for done, future in enumerate(as_completed(futures), 1):
        elapsed = time.monotonic() - start
        left = elapsed / done * (len(futures) - done)
        print(f"[{done}/{len(futures)}] {code_of[future.key]} done ({future.status})  elapsed {elapsed:.1f} s"
              f"  left ~{left:.1f} s", file=sys.stderr, flush=True)


def run_single(path: str) -> tuple[pa.Table, dict]:
    codes = codes_of(path)
    return join(codes, [backtest_code(path, code) for code in codes])


def join(codes: list[str], results: list[tuple[pa.Table, moxen.Candle | None]]) -> tuple[pa.Table, dict]:
    # One copy into buffers of this process: tables that came over the wire
    # may sit at any alignment inside the message that carried them.
    orders = pa.concat_tables([table for table, _ in results]).combine_chunks()
    last_close = {code: (last.close if last is not None else None) for code, (_, last) in zip(codes, results)}
    return orders, last_close


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--data", required=True, help="the Parquet dataset, partitioned by code")
    parser.add_argument("--make-data", action="store_true", help="write a small dataset there first")
    parser.add_argument("--workers", type=int, default=2, help="worker processes of the local cluster")
    parser.add_argument("--scheduler", help="address of a running scheduler instead of a local cluster")
    parser.add_argument("--check", action="store_true", help="also run in this process and compare")
    args = parser.parse_args(argv)
    if args.make_data:
        make_dataset(args.data, ["BTCUSDT", "ETHUSDT", "SOLUSDT", "XRPUSDT"])
    orders, last_close = run_distributed(args.data, args.workers, args.scheduler)
    print(summary(orders))
    print("last close:", last_close)
    if args.check:
        single_orders, single_close = run_single(args.data)
        same = orders.sort_by("id").equals(single_orders.sort_by("id")) and last_close == single_close
        print("distributed == single process:", same)
        return 0 if same and orders.num_rows > 0 else 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
