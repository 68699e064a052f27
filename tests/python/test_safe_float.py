"""safe_float(value, decimals): argument checks and the rounding a trader
expects (the shortest text of the double, rounded half away from zero)."""
import decimal
import math

import pytest
from hypothesis import given, settings, strategies as st

import moxen
from support import as_double_error, as_index_error, raises_exactly

OUT_OF_RANGE = "out of range integral type conversion attempted"


@pytest.mark.parametrize("value,decimals,expected", [
    (3, 2, 3.0), (True, 0, 1.0), (False, 3, 0.0), (-1, 2, -1.0), (-1.0, 0, -1.0),
    (1.5, 0, 2.0), (1.25, 4294967295, 1.25),
])
def test_accepted_arguments(value, decimals, expected):
    result = moxen.safe_float(value, decimals)
    assert type(result) is float and result == expected


@pytest.mark.parametrize("args,exc_type,message", [
    ((1.0, -1), OverflowError, OUT_OF_RANGE),
    ((1.0, 4294967296), OverflowError, OUT_OF_RANGE),
    ((1.0, 2.0), TypeError, f"argument 'decimals': {as_index_error(2.0)}"),
    (("1.5", 2), TypeError, f"argument 'value': {as_double_error('1.5')}"),
    (("1.5", -1), TypeError, f"argument 'value': {as_double_error('1.5')}"),
    ((None, 2.0), TypeError, f"argument 'value': {as_double_error(None)}"),
], ids=repr)
def test_refused_arguments(args, exc_type, message):
    raises_exactly(exc_type, message, moxen.safe_float, *args)


def test_keyword_calls():
    assert moxen.safe_float(value=2.675, decimals=2) == 2.68
    assert moxen.safe_float(decimals=2, value=2.675) == 2.68
    raises_exactly(TypeError, "safe_float() missing 1 required positional argument: 'decimals'",
                   lambda: moxen.safe_float(value=1.0))
    raises_exactly(TypeError, "safe_float() missing 1 required positional argument: 'decimals'",
                   lambda: moxen.safe_float(1.0))


ROUNDING = [
    (2.675, 2, 2.68),      # the double is 2.67499999..., the text 2.675
    (1.005, 2, 1.01),
    (7.845, 2, 7.85),
    (-2.675, 2, -2.68),
    (0.1 + 0.2, 2, 0.3),
    (2.5, 0, 3.0),
    (0.5, 0, 1.0),
    (1.5, 0, 2.0),
    (-0.5, 0, -1.0),
    (9.995, 2, 10.0),
    (0.15, 1, 0.2),
    (0.125, 2, 0.13),
    (1.4999999999999998, 0, 1.0),
    (0.49999999999999994, 0, 0.0),
    (123.456, 2, 123.46),
    (123.456, 3, 123.456),
    (123.456, 4294967295, 123.456),
    (1e-7, 6, 0.0),
    (5e-7, 6, 1e-6),
    (4.35, 1, 4.4),
    (1234567.891, 0, 1234568.0),
    (1e15 + 0.5, 0, 1e15 + 1),
    (2.0 ** 52, 0, 2.0 ** 52),
    (1e300, 2, 1e300),
    (5e-324, 2, 0.0),
]


@pytest.mark.parametrize("value,decimals,expected", ROUNDING, ids=[f"{v!r},{d}" for v, d, _ in ROUNDING])
def test_rounding(value, decimals, expected):
    result = moxen.safe_float(value, decimals)
    assert type(result) is float
    assert result == expected
    assert math.copysign(1.0, result) == math.copysign(1.0, expected)


@pytest.mark.parametrize("value,decimals", [(-0.0, 2), (-0.0, 0), (-0.004, 2), (-0.4, 0), (-1e-300, 5)])
def test_negative_results_rounding_to_zero_keep_the_sign(value, decimals):
    result = moxen.safe_float(value, decimals)
    assert result == 0.0 and math.copysign(1.0, result) == -1.0


@pytest.mark.parametrize("decimals", [0, 2, 4294967295])
def test_non_finite_values(decimals):
    assert math.isnan(moxen.safe_float(math.nan, decimals))
    assert moxen.safe_float(math.inf, decimals) == math.inf
    assert moxen.safe_float(-math.inf, decimals) == -math.inf


def _half_up(x, d):
    with decimal.localcontext() as ctx:
        ctx.prec = 1000
        return float(decimal.Decimal(repr(x)).quantize(decimal.Decimal(1).scaleb(-d), rounding=decimal.ROUND_HALF_UP))


def _decimals_of(x):
    """Digits after the point of repr(x) in positional notation, without
    the trailing zero of a whole number ("10.0" has none)."""
    with decimal.localcontext() as ctx:
        ctx.prec = 1000
        return max(0, -decimal.Decimal(repr(x)).normalize().as_tuple().exponent)


@settings(max_examples=500, deadline=None)
@given(st.floats(min_value=-1e15, max_value=1e15, allow_nan=False, allow_infinity=False),
       st.integers(min_value=0, max_value=15))
def test_rounds_the_shortest_text_half_away_from_zero(x, d):
    result = moxen.safe_float(x, d)
    expected = _half_up(x, d)
    assert result == expected
    assert math.copysign(1.0, result) == math.copysign(1.0, expected)
    assert _decimals_of(result) <= d


@settings(max_examples=300, deadline=None)
@given(st.floats(allow_nan=False, allow_infinity=False),
       st.one_of(st.integers(min_value=0, max_value=400), st.just(4294967295)))
def test_enough_decimals_leave_the_value_unchanged(x, d):
    if _decimals_of(x) > d:
        d = _decimals_of(x)
    result = moxen.safe_float(x, d)
    assert result == x and math.copysign(1.0, result) == math.copysign(1.0, x)


@settings(max_examples=300, deadline=None)
@given(st.floats(allow_nan=False, allow_infinity=False), st.integers(min_value=16, max_value=340))
def test_many_decimals_match_half_up(x, d):
    # Beyond the fast path: decimals past a double's precision.
    assert moxen.safe_float(x, d) == _half_up(x, d)
