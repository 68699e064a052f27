"""The examples in the README stay true: the tour runs, the strategy's test passes, the
parallel back test gives on a cluster of worker processes what it gives in one process.
Each runs with its own DeprecationWarnings as errors (support.examples_env)."""

import pathlib
import runpy
import subprocess
import sys
import types

import pytest

from support import SANITIZED, examples_env

EXAMPLES = pathlib.Path(__file__).resolve().parents[2] / "examples"


def run(*args):
    return subprocess.run([sys.executable, *args], capture_output=True, text=True, cwd=EXAMPLES, env=examples_env())


# Where a DeprecationWarning is made (the module the warning names) and
# whether the examples' runs stop on it.
WARNED_IN = [("__main__", True), ("strategy", True), ("parallel_backtest", True), ("__mp_main__", True),
             ("pyarrow.lib", False), ("duckdb", False), ("strategy_helpers", False)]


@pytest.mark.parametrize("module, error", WARNED_IN, ids=[m for m, _ in WARNED_IN])
def test_the_examples_own_deprecations_are_errors_and_no_one_elses(module, error):
    code = f"exec(\"import warnings; warnings.warn('old', DeprecationWarning)\", {{'__name__': {module!r}}})"
    result = run("-c", code)
    assert (result.returncode != 0) == error, result.stderr
    assert not error or "DeprecationWarning: old" in result.stderr, result.stderr


def test_tour_runs():
    result = run("tour.py")
    assert result.returncode == 0, result.stderr
    assert "2024-01-01T00:00:00.123+00:00" in result.stdout
    assert "2.68 2.67" in result.stdout


def test_strategy_unit_test_passes():
    result = run("-m", "pytest", "-q", "-p", "no:cacheprovider", "test_strategy.py")
    assert result.returncode == 0, result.stdout + result.stderr


@pytest.mark.skipif(SANITIZED, reason="the cluster's worker processes and the consumers' wheels are not instrumented")
def test_parallel_backtest_on_two_worker_processes_equals_one_process(tmp_path):
    pytest.importorskip("dask.distributed")
    result = run("parallel_backtest.py", "--data", str(tmp_path / "candles"), "--make-data", "--workers", "2",
                 "--check")
    assert result.returncode == 0, result.stdout + result.stderr
    assert "distributed == single process: True" in result.stdout
    # The cluster's progress, a line per partition as it finishes.
    progress = [line for line in result.stderr.splitlines() if line.startswith("[")]
    assert [line.split("]")[0] for line in progress] == ["[1/4", "[2/4", "[3/4", "[4/4"], result.stderr
    assert all(" done (finished)  elapsed " in line and "  left ~" in line for line in progress), progress


@pytest.fixture(scope="module")
def backtest():
    """examples/parallel_backtest.py as a module, for its parts run in this
    process."""
    if SANITIZED:
        pytest.skip("the consumers' wheels are not instrumented")
    for name in ("pyarrow", "duckdb", "dask.distributed"):
        pytest.importorskip(name)
    return types.SimpleNamespace(**runpy.run_path(str(EXAMPLES / "parallel_backtest.py")))


def test_a_partition_without_buys_gives_no_orders_in_the_orders_schema(backtest, tmp_path):
    """Three days are fewer than the signal needs: no buys, which is an empty
    table of orders, not a failed run."""
    import moxen
    import moxen_arrow
    import pyarrow as pa

    path = str(tmp_path / "candles")
    backtest.make_dataset(path, ["BTCUSDT", "ETHUSDT"], days=3)
    orders, last_close = backtest.run_single(path)
    assert orders.num_rows == 0
    assert orders.schema == pa.schema(moxen_arrow.to_arrow([], moxen.Order))
    assert sorted(last_close) == ["BTCUSDT", "ETHUSDT"] and None not in last_close.values()


def test_codes_that_hive_partitioning_encodes_are_back_tested(backtest, tmp_path):
    """code=BTC%2FUSDT holds the candles of BTC/USDT: each code finds its
    own rows, and gives the orders it gives under a plain name."""
    encoded = ["BTC/USDT", "ETH USDT", "100%", "1000"]
    plain = ["A", "B", "C", "D"]  # the same random walks, in the same order
    results = {}
    for codes in (encoded, plain):
        path = str(tmp_path / codes[0].replace("/", "_"))
        backtest.make_dataset(path, codes)
        assert backtest.codes_of(path) == sorted(codes)
        orders, last_close = backtest.run_single(path)
        assert sorted(set(orders.column("code").to_pylist())) == sorted(codes)
        by_code = {code: [price for c, price in zip(orders.column("code").to_pylist(),
                                                    orders.column("price").to_pylist()) if c == code]
                   for code in codes}
        results[tuple(codes)] = [(by_code[code], last_close[code]) for code in codes]
    assert results[tuple(encoded)] == results[tuple(plain)]
    assert all(prices and close is not None for prices, close in results[tuple(encoded)])


@pytest.mark.skipif(SANITIZED, reason="the consumers' wheels are not instrumented")
def test_readme_columns_example_runs_as_it_stands():
    pytest.importorskip("polars")
    pytest.importorskip("duckdb")
    readme = (EXAMPLES.parent / "README.md").read_text(encoding="utf-8")
    code = readme.split("<!-- columns example -->\n```python\n", 1)[1].split("```", 1)[0]
    result = run("-c", code)
    assert result.returncode == 0, result.stdout + result.stderr
    assert result.stdout.startswith("[('Filled', ")
