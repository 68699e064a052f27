"""The record classes Pair, Candle, Order and Position, made through
moxen_testing's make_* functions and read back field by field."""
import datetime
import gc
import re
import types
import warnings
import weakref

import pytest

import moxen
import moxen_testing
from support import (DATETIME_LABEL, ENUM_CLASSES, ENUM_MEMBERS, LEAP_WARNING, PUBLIC_NAMES, at, raises_exactly,
                     interpreter_text, retyped, run_python, year_out_of_range)

UTC = datetime.timezone.utc
TK, TT, TS, OS, CI = moxen.TradeKind, moxen.TradeType, moxen.TradeSide, moxen.OrderStatus, moxen.CandleInterval


# Every field of every class in declaration order: (name, value given,
# type read back, value read back, descriptor __doc__). Values differ within
# a record so that two fields read from the same place would show; integer
# values given to float fields read back as floats, and enumeration fields
# take a member or its int.
FIELDS = {
    moxen.Pair: (moxen_testing.make_pair, "交易对", [
        ("kind", TK.Future, TK, TK.Future, "交易品种"),
        ("code", "BTC-USDT-SWAP", str, "BTC-USDT-SWAP", "交易代码"),
        ("base", "BTC", str, "BTC", "基础货币"),
        ("quote", "USDT", str, "USDT", "计价货币"),
        ("min_volume", 0.001, float, 0.001, "最小下单数量"),
        ("min_price", 0.1, float, 0.1, "最小下单价格"),
        ("min_amount", 5, float, 5.0, "最小下单金额"),
    ]),
    moxen.Candle: (moxen_testing.make_candle, "K线", [
        ("kind", 0, TK, TK.Spot, "交易品种"),
        ("code", "ETHUSDT", str, "ETHUSDT", "交易代码"),
        ("interval", CI.Min15, CI, CI.Min15, "K线周期"),
        ("open_time", "2024-01-02T03:04:05.123456999Z", datetime.datetime, at(2024, 1, 2, 3, 4, 5, 123456),
         "开盘时间"),
        ("close_time", at(2024, 1, 2, 3, 19, 5), datetime.datetime, at(2024, 1, 2, 3, 19, 5), "收盘时间"),
        ("open", 2250.5, float, 2250.5, "开盘价"),
        ("high", 2270.25, float, 2270.25, "最高价"),
        ("low", 2240, float, 2240.0, "最低价"),
        ("close", 2260.75, float, 2260.75, "收盘价"),
        ("volume", 1234.5678, float, 1234.5678, "成交量"),
        ("amount", 2.79e6, float, 2.79e6, "成交额"),
        ("trades", 2**40, int, 2**40, "交易笔数"),
    ]),
    moxen.Order: (moxen_testing.make_order, "订单", [
        ("id", "order-000123", str, "order-000123", "订单ID"),
        ("kind", TK.Future, TK, TK.Future, "交易品种"),
        ("type", 1, TT, TT.Market, "交易类型"),
        ("side", TS.Short, TS, TS.Short, "交易方向"),
        ("code", "SOLUSDT", str, "SOLUSDT", "交易代码"),
        ("status", OS.PartialFilled, OS, OS.PartialFilled, "订单状态"),
        ("volume", 10.0, float, 10.0, "下单数量"),
        ("price", 101.5, float, 101.5, "下单价格"),
        ("filled_volume", 4.0, float, 4.0, "已成交数量"),
        ("filled_price", 101.25, float, 101.25, "已成交均价"),
        ("fee", -0.02, float, -0.02, "交易手续费"),
        ("create_time", "2024-01-02 11:04:05+08:00", datetime.datetime, at(2024, 1, 2, 3, 4, 5),
         "下单时间"),
    ]),
    moxen.Position: (moxen_testing.make_position, "持仓", [
        ("kind", TK.Spot, TK, TK.Spot, "交易品种"),
        ("code", "比特币", str, "比特币", "交易代码"),
        ("side", 1, TS, TS.Short, "交易方向"),
        ("volume", 0.5, float, 0.5, "持仓数量"),
        ("price", 42000.0, float, 42000.0, "持仓均价"),
        ("leverage", -20, int, -20, "杠杆倍率"),
    ]),
}
CLASSES = list(FIELDS)
MAKERS = {cls: maker for cls, (maker, _, _) in FIELDS.items()}


def given_args(cls):
    return {name: given for name, given, *_ in FIELDS[cls][2]}


def make(cls, **changes):
    return MAKERS[cls](**{**given_args(cls), **changes})


def check_fields(cls, record):
    for name, _, read_type, expected, _ in FIELDS[cls][2]:
        value = getattr(record, name)
        assert type(value) is read_type, name
        assert value == expected, name
        if read_type in ENUM_CLASSES:
            assert int(value) == int(expected), name
        if read_type is datetime.datetime:
            assert value.tzinfo is UTC, name
            assert value.replace(tzinfo=None) == expected.replace(tzinfo=None), name


by_class = pytest.mark.parametrize("cls", CLASSES, ids=[c.__name__ for c in CLASSES])


@by_class
def test_every_field_reads_back(cls):
    record = MAKERS[cls](*given_args(cls).values())
    assert type(record) is cls
    check_fields(cls, record)


@by_class
def test_fields_are_exactly_the_declared_getset_descriptors(cls):
    declared = {name for name, *_ in FIELDS[cls][2]}
    descriptors = {name for name, value in vars(cls).items() if isinstance(value, types.GetSetDescriptorType)}
    assert descriptors == declared
    for name, *_, doc in FIELDS[cls][2]:
        assert vars(cls)[name].__doc__ == doc, name


@by_class
def test_class_identity(cls):
    assert cls.__doc__ == FIELDS[cls][1]
    assert cls.__module__ == "builtins"
    assert cls.__bases__ == (object,)
    assert getattr(moxen, cls.__name__) is cls


@by_class
def test_keyword_calls_in_any_order(cls):
    args = given_args(cls)
    check_fields(cls, MAKERS[cls](**args))
    check_fields(cls, MAKERS[cls](**dict(reversed(args.items()))))
    first, *rest = args.items()
    check_fields(cls, MAKERS[cls](first[1], **dict(rest[::-1])))


def test_missing_argument_message():
    args = list(given_args(moxen.Pair).values())[:-1]
    raises_exactly(TypeError, "make_pair() missing 1 required positional argument: 'min_amount'",
                   moxen_testing.make_pair, *args)


# --- enumeration fields ------------------------------------------------------

ENUM_FIELDS = [
    (cls, name, read_type)
    for cls in CLASSES
    for name, _, read_type, _, _ in FIELDS[cls][2]
    if read_type in ENUM_CLASSES
]
enum_fields = pytest.mark.parametrize(
    "cls, name, enum", ENUM_FIELDS, ids=[f"{c.__name__}.{n}" for c, n, _ in ENUM_FIELDS])


@enum_fields
def test_enum_field_takes_member_or_int(cls, name, enum):
    for value, member_name in enumerate(ENUM_MEMBERS[enum]):
        member = getattr(enum, member_name)
        for given in (member, value):
            read = getattr(make(cls, **{name: given}), name)
            assert type(read) is enum
            assert read == member
            assert repr(read) == f"{enum.__name__}.{member_name}"


@enum_fields
def test_enum_field_refuses(cls, name, enum):
    other = TK.Future if enum is not TK else TS.Short
    type_message = f"argument '{name}': expected an int or a member of {enum.__name__}"
    raises_exactly(TypeError, type_message, make, cls, **{name: other})
    raises_exactly(TypeError, type_message, make, cls, **{name: 1.0})
    raises_exactly(TypeError, type_message, make, cls, **{name: "Spot"})
    size = len(ENUM_MEMBERS[enum])
    for bad in (size, -1, 2**70):
        raises_exactly(ValueError, f"{enum.__name__} has no member with value {bad}", make, cls, **{name: bad})


@enum_fields
def test_enum_reads_are_fresh_equal_objects(cls, name, enum):
    record = make(cls)
    expected = next(e for n, _, _, e, _ in FIELDS[cls][2] if n == name)
    first, second = getattr(record, name), getattr(record, name)
    assert first == expected and second == expected
    assert first == second
    assert first is not second
    assert first is not expected


# --- text, integer and float fields ------------------------------------------

@pytest.mark.parametrize(
    "text",
    ["", "比特币", "BTC\U0001f680USDT", "a\x00b", "x" * 1000, "é" * 31],
    ids=["empty", "cjk", "astral", "nul", "long", "latin1"],
)
def test_text_round_trips(text):
    record = moxen_testing.make_order(**{**given_args(moxen.Order), "id": text, "code": text[::-1]})
    assert record.id == text
    assert record.id == record.id
    assert record.code == text[::-1]
    assert type(record.id) is str


def test_text_field_refuses_lone_surrogate_and_non_str():
    with pytest.raises(UnicodeEncodeError):
        make(moxen.Pair, code="BTC\ud800")
    raises_exactly(TypeError, "argument 'base': 'bytes' object cannot be converted to 'str'",
                   make, moxen.Pair, base=b"BTC")


@pytest.mark.parametrize("trades", [0, -1, 2**31, 2**40, -2**63, 2**63 - 1])
def test_trades_is_64_bit(trades):
    assert make(moxen.Candle, trades=trades).trades == trades


def test_trades_beyond_64_bits_is_the_interpreters_overflow():
    with pytest.raises(OverflowError) as info:
        make(moxen.Candle, trades=2**63)
    assert not str(info.value).startswith("argument")


@pytest.mark.parametrize("leverage", [0, 1, -1, 125, -2**31, 2**31 - 1])
def test_leverage_is_signed_32_bit(leverage):
    value = make(moxen.Position, leverage=leverage).leverage
    assert type(value) is int
    assert value == leverage


@pytest.mark.parametrize("leverage", [2**31, -2**31 - 1, 2**40])
def test_leverage_outside_32_bits_overflows(leverage):
    raises_exactly(OverflowError, "out of range integral type conversion attempted",
                   make, moxen.Position, leverage=leverage)


@pytest.mark.parametrize("value", [float("inf"), -0.0, 5e-324, 1.7976931348623157e308])
def test_float_fields_keep_the_double(value):
    record = make(moxen.Candle, low=value)
    assert record.low == value
    assert str(record.low) == str(value)


def test_float_nan_reads_back_as_nan():
    value = make(moxen.Order, fee=float("nan")).fee
    assert value != value


# --- date-time fields ---------------------------------------------------------

def test_nanoseconds_are_cut_not_rounded():
    record = make(moxen.Candle, open_time="2024-01-02T03:04:05.123456999Z",
                  close_time="2024-01-02T03:04:05.999999999Z")
    assert record.open_time == at(2024, 1, 2, 3, 4, 5, 123456)
    assert record.close_time == at(2024, 1, 2, 3, 4, 5, 999999)


def test_leap_second_field_warns_on_each_read():
    record = make(moxen.Order, create_time="2016-12-31T23:59:60.5Z")
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        first = record.create_time
        second = record.create_time
    assert first == second == at(2016, 12, 31, 23, 59, 59, 500000)
    assert first is not second
    assert [(w.category, str(w.message)) for w in caught] == [(UserWarning, LEAP_WARNING)] * 2


@pytest.mark.parametrize(
    "text, year",
    [
        ("0000-01-01T00:00:00Z", 0),
        ("0001-01-01T00:00:00+01:00", 0),
        ("9999-12-31T23:00:00-01:00", 10000),
    ],
)
def test_field_outside_datetime_years_fails_on_read_only(text, year):
    record = make(moxen.Candle, open_time=text)
    for _ in range(2):
        raises_exactly(ValueError, year_out_of_range(year), getattr, record, "open_time")
        assert record.close_time == at(2024, 1, 2, 3, 19, 5)
        assert record.code == "ETHUSDT"
        assert record.trades == 2**40


@pytest.mark.parametrize(
    "given, error, message",
    [
        (datetime.datetime(2024, 1, 2), TypeError, "argument 'close_time': expected a datetime with non-None tzinfo"),
        (datetime.datetime(2024, 1, 2, tzinfo=datetime.timezone(datetime.timedelta(hours=8))), ValueError,
         "expected datetime.timezone.utc"),
        (5, TypeError, f"argument 'close_time': 'int' object cannot be converted to '{DATETIME_LABEL}'"),
        (datetime.date(2024, 1, 2), TypeError,
         f"argument 'close_time': 'date' object cannot be converted to '{DATETIME_LABEL}'"),
        # text goes through moxen's reader; its errors come back as ValueError
        ("2024-01-02T03:04Z", ValueError, "input contains invalid characters"),
        ("2024-02-30T00:00:00Z", ValueError, "input is out of range"),
    ],
    ids=["naive", "+08:00", "int", "date", "bad-text", "no-such-day"],
)
def test_date_time_field_refuses(given, error, message):
    raises_exactly(error, message, make, moxen.Candle, close_time=given)


def test_date_time_field_takes_zero_offset_zone():
    zone = datetime.timezone(datetime.timedelta(0), "Z0")
    record = make(moxen.Order, create_time=datetime.datetime(2024, 5, 6, 7, 8, 9, 10, tzinfo=zone))
    value = record.create_time
    assert value == at(2024, 5, 6, 7, 8, 9, 10)
    assert value.tzinfo is UTC


# --- read-only, slot-less instances -------------------------------------------

@by_class
def test_fields_cannot_be_assigned_or_deleted(cls):
    record = make(cls)
    for name, *_ in FIELDS[cls][2]:
        # worded by the interpreter as for int's read-only attribute `real`
        for change in (lambda o, a: setattr(o, a, 0), delattr):
            refusal = retyped(retyped(interpreter_text(lambda: change(1, "real")), "'real'", f"'{name}'"),
                              "'int'", f"'builtins.{cls.__name__}'")
            raises_exactly(AttributeError, refusal, change, record, name)
    check_fields(cls, record)


@by_class
def test_no_instance_attributes_dict_or_weakref(cls):
    record = make(cls)
    with pytest.raises(AttributeError):
        record.note = "x"
    with pytest.raises(AttributeError):
        record.__dict__
    with pytest.raises(TypeError):
        weakref.ref(record)
    assert not gc.is_tracked(record)


def test_order_type_is_a_descriptor_on_the_class():
    assert isinstance(moxen.Order.type, types.GetSetDescriptorType)
    assert moxen.Order.type.__name__ == "type"
    assert moxen.Order.type.__doc__ == "交易类型"
    order = make(moxen.Order, type=TT.Limit)
    assert type(order.type) is TT
    assert order.type == TT.Limit
    assert moxen.Order.type.__get__(order, moxen.Order) == TT.Limit


@by_class
def test_default_repr_and_identity(cls):
    a, b = make(cls), make(cls)
    assert re.fullmatch(rf"<builtins\.{cls.__name__} object at 0x[0-9a-f]+>", repr(a))
    assert str(a) == repr(a)
    assert a == a
    assert a != b
    assert hash(a) == object.__hash__(a)
    assert len({a, b, a}) == 2
    with pytest.raises(TypeError):
        a < b


# --- moxen itself is untouched by moxen_testing --------------------------------

def test_importing_moxen_testing_leaves_moxen_unchanged():
    result = run_python("""
        import moxen
        names = sorted(dir(moxen))
        public = list(moxen.__all__)
        import moxen_testing
        moxen_testing.make_pair(0, "a", "b", "c", 1.0, 1.0, 1.0)
        assert sorted(dir(moxen)) == names, set(dir(moxen)) ^ set(names)
        assert moxen.__all__ == public
        print(public)
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == str(PUBLIC_NAMES)
