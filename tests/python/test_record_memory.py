"""Records release what they own: making, reading and dropping a million of
them leaves the process's memory where it was."""
import gc
import sys

import psutil
import pytest

import moxen
import moxen_testing
from support import SANITIZED

# Under the address sanitizer freed memory is held back in quarantine and the
# interpreter allocates with plain malloc: resident memory and block counts say
# nothing there, so only the ordinary builds are measured.
pytestmark = pytest.mark.skipif(SANITIZED, reason="memory is not measurable under the address sanitizer")

MiB = 1024 * 1024
ROUNDS = 1_000_000
WARM_UP = 100_000

# Long enough that every copy is a heap allocation of its own, not kept
# inside the string object.
CODE = "BTC-USDT-SWAP-PERPETUAL-2024"
BASE = "BITCOIN-WRAPPED-BRIDGED-TOKEN"
QUOTE = "TETHER-USD-STABLECOIN-ERC20-TRC20"


def rss():
    return psutil.Process().memory_info().rss


def blocks():
    gc.collect()
    return sys.getallocatedblocks()


def make_and_drop_pairs(n):
    make_pair = moxen_testing.make_pair
    kind = moxen.TradeKind.Future
    for _ in range(n):
        make_pair(kind, CODE, BASE, QUOTE, 0.001, 0.1, 5.0)


def read_and_drop_fields(n):
    pair = moxen_testing.make_pair(1, CODE, BASE, QUOTE, 0.001, 0.1, 5.0)
    candle = moxen_testing.make_candle(0, CODE, 2, "2024-01-02T03:04:05.123456789Z",
                                       "2016-12-31T23:59:59Z", 1.0, 2.0, 0.5, 1.5, 10.0, 15.0, 2**40)
    for _ in range(n):
        pair.kind
        pair.code
        pair.base
        pair.quote
        pair.min_amount
        candle.interval
        candle.open_time
        candle.trades


@pytest.mark.parametrize(
    "workload, rounds",
    [(make_and_drop_pairs, ROUNDS), (read_and_drop_fields, ROUNDS // 4)],
    ids=["make-and-drop", "read-fields"],
)
def test_memory_stays_flat(workload, rounds):
    workload(WARM_UP)
    rss_before, blocks_before = rss(), blocks()
    refs_before = [sys.getrefcount(c) for c in (moxen.Pair, moxen.Candle, moxen.TradeKind, moxen.CandleInterval)]

    workload(rounds)

    blocks_after, rss_after = blocks(), rss()
    refs_after = [sys.getrefcount(c) for c in (moxen.Pair, moxen.Candle, moxen.TradeKind, moxen.CandleInterval)]
    # every instance holds a reference to its class and gives it back
    assert refs_after == refs_before
    assert blocks_after - blocks_before < 100
    # a leak of one text field per record would be tens of MiB here
    assert rss_after - rss_before < 20 * MiB, f"grew {(rss_after - rss_before) / MiB:.1f} MiB"
