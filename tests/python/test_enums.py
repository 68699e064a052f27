"""The seven enumeration classes: members, representation, integer
conversion, comparison, and everything a member refuses to do."""
import _thread
import copy
import operator
import pickle
import pydoc
import re

import pytest

import moxen
from moxen import CandleInterval, EventType, OrderStatus, RunMode, TradeKind, TradeSide
from support import ENUM_MEMBERS as MEMBERS, Index, as_index_error, interpreter_text, look_alike, make_record, retyped

ROWS = [(cls, name, value) for cls, names in MEMBERS.items() for value, name in enumerate(names)]
ALL_MEMBERS = [getattr(cls, name) for cls, name, _ in ROWS]


def test_the_enumerations_are_those_of_the_table():
    """Each class of the module whose attributes are its own instances is an
    enumeration of the table, in the module's order."""
    classes = [getattr(moxen, name) for name in moxen.__all__ if isinstance(getattr(moxen, name), type)]
    enumerations = [cls for cls in classes if any(type(value) is cls for value in vars(cls).values())]
    assert enumerations == list(MEMBERS)


@pytest.mark.parametrize("cls,name,value", ROWS, ids=[f"{c.__name__}.{n}" for c, n, _ in ROWS])
def test_member(cls, name, value):
    member = getattr(cls, name)
    assert type(member) is cls
    assert member is getattr(cls, name)
    assert int(member) == value and type(int(member)) is int
    text = f"{cls.__name__}.{name}"
    assert repr(member) == text
    assert str(member) == text
    assert f"{member}" == text
    assert format(member, "") == text


@pytest.mark.parametrize("cls", MEMBERS, ids=lambda c: c.__name__)
def test_class_holds_exactly_its_members_in_order(cls):
    public = [k for k in vars(cls) if not k.startswith("__")]
    assert public == MEMBERS[cls]
    assert vars(cls)["__hash__"] is None


def test_member_reached_through_an_instance():
    assert OrderStatus.Created.Filled is OrderStatus.Filled
    assert RunMode.Live.Backtest is RunMode.Backtest


def test_values_are_ordinals_not_durations():
    assert int(CandleInterval.Min15) == 2
    assert int(CandleInterval.Day1) == 4
    assert int(EventType.OrderChange) == 11


def test_record_field_gives_new_equal_instance():
    pytest.importorskip("moxen_testing")
    order = make_record(moxen.Order, status=OrderStatus.Filled)
    first, second = order.status, order.status
    assert first == OrderStatus.Filled and first is not OrderStatus.Filled
    assert first == second and first is not second
    assert repr(first) == "OrderStatus.Filled"


class BadIndex:
    calls = 0

    def __index__(self):
        BadIndex.calls += 1
        raise ValueError("no index")


class IndexTypeError:
    def __index__(self):
        raise TypeError("nope")


# (left, right, expected result of left == right)
EQUALITY = [
    (RunMode.Backtest, RunMode.Backtest, True),
    (RunMode.Backtest, RunMode.Live, False),
    (OrderStatus.Created, TradeKind.Spot, False),   # same value, other class
    (TradeKind.Future, TradeSide.Short, False),
    (RunMode.Backtest, 0, True),
    (RunMode.Live, 2, True),
    (RunMode.Live, 1, False),
    (RunMode.Live, -1, False),
    (EventType.OrderChange, 11, True),
    (TradeSide.Short, True, True),
    (TradeSide.Long, False, True),
    (TradeSide.Long, True, False),
    (OrderStatus.Filled, Index(3), True),
    (OrderStatus.Filled, Index(4), False),
    (OrderStatus.Filled, BadIndex(), False),
    (OrderStatus.Filled, IndexTypeError(), False),
    (RunMode.Backtest, 2 ** 70, False),
    (RunMode.Backtest, -2 ** 70, False),
    (RunMode.Backtest, 2 ** 64, False),            # wraps to 0 if truncated
    (RunMode.Live, 2.0, False),
    (RunMode.Backtest, 0.0, False),
    (RunMode.Backtest, None, False),
    (RunMode.Backtest, "0", False),
    (RunMode.Backtest, "RunMode.Backtest", False),
    (RunMode.Backtest, object(), False),
]


def _shown(obj):
    """repr() without an address, so that every worker names the case alike."""
    return re.sub(r" at 0x[0-9a-f]+", "", repr(obj))


@pytest.mark.parametrize("left,right,equal", EQUALITY, ids=[f"{_shown(l)}=={_shown(r)}" for l, r, _ in EQUALITY])
def test_equality(left, right, equal):
    assert (left == right) is equal
    assert (left != right) is (not equal)
    # Reflected: the other operand declines, the member answers.
    assert (right == left) is equal
    assert (right != left) is (not equal)


def test_raising_index_leaves_no_exception_behind():
    BadIndex.calls = 0
    assert not (OrderStatus.Filled == BadIndex())
    assert BadIndex.calls >= 1   # the conversion was tried, its error swallowed


def test_int_of_member_equals_float_but_member_does_not():
    assert int(RunMode.Live) == 2.0
    assert RunMode.Live != 2.0


ORDERINGS = [
    (RunMode.Backtest, RunMode.Live),
    (RunMode.Live, 1),
    (1, RunMode.Live),
    (RunMode.Live, 2.0),
    (OrderStatus.Filled, TradeKind.Spot),
    (RunMode.Live, None),
]


@pytest.mark.parametrize("left,right", ORDERINGS, ids=[f"{l!r}-{r!r}" for l, r in ORDERINGS])
@pytest.mark.parametrize("op", [operator.lt, operator.le, operator.gt, operator.ge])
def test_ordering_raises(op, left, right):
    with pytest.raises(TypeError):
        op(left, right)


def test_ordering_messages_name_the_full_type():
    # The interpreter words these; a look-alike class shows how for this type.
    like = look_alike(RunMode)()
    for order in [lambda a, b: a < b, lambda a, b: a > 1, lambda a, b: 1 >= b]:
        with pytest.raises(TypeError) as info:
            order(RunMode.Backtest, RunMode.Live)
        assert str(info.value) == interpreter_text(lambda: order(like, like))
        assert "'builtins.RunMode'" in str(info.value)


def test_sorting_needs_a_key():
    members = [RunMode.Live, RunMode.Backtest, RunMode.Simulation]
    with pytest.raises(TypeError):
        sorted(members)
    assert sorted(members, key=int) == [RunMode.Backtest, RunMode.Simulation, RunMode.Live]


@pytest.mark.parametrize("use", [hash, lambda m: {m}, lambda m: {m: 1}, lambda m: set().add(m)],
                         ids=["hash", "set", "dict-key", "set-add"])
def test_unhashable(use):
    with pytest.raises(TypeError) as info:
        use(OrderStatus.Filled)
    assert str(info.value) == interpreter_text(lambda: use(look_alike(OrderStatus, __hash__=None)()))
    assert "'builtins.OrderStatus'" in str(info.value)


@pytest.mark.parametrize("member", ALL_MEMBERS, ids=repr)
def test_every_member_is_true(member):
    assert bool(member) is True


def test_member_is_not_an_int():
    member = RunMode.Live
    assert not isinstance(member, int)
    with pytest.raises(TypeError) as info:
        operator.index(member)
    not_an_index = as_index_error(look_alike(RunMode)())
    assert str(info.value) == not_an_index and "'builtins.RunMode'" in not_an_index
    with pytest.raises(TypeError):
        float(member)
    with pytest.raises(TypeError):
        [1, 2, 3][member]
    with pytest.raises(TypeError):
        range(member)
    # Nor is it taken where the module's functions want a number.
    with pytest.raises(TypeError) as info:
        moxen.ms_to_date(member)
    assert str(info.value) == f"argument 'ts': {not_an_index}"
    with pytest.raises(TypeError) as info:
        moxen.safe_float(member, 2)
    assert str(info.value).startswith("argument 'value': ")


@pytest.mark.parametrize("action", [pickle.dumps, copy.copy, copy.deepcopy], ids=["pickle", "copy", "deepcopy"])
def test_cannot_be_pickled_or_copied(action):
    with pytest.raises(TypeError) as info:
        action(TradeKind.Spot)
    # as for any object of the interpreter's that has no pickled form
    assert str(info.value) == retyped(interpreter_text(lambda: action(_thread.allocate_lock())), "'_thread.lock'",
                                      "'builtins.TradeKind'")


@pytest.mark.parametrize("spec", [">20", "10", "s", "d"])
def test_non_empty_format_spec_is_refused(spec):
    with pytest.raises(TypeError) as info:
        format(TradeKind.Spot, spec)
    assert str(info.value) == interpreter_text(lambda: format(look_alike(TradeKind)(), spec))
    assert "builtins.TradeKind.__format__" in str(info.value)


def test_member_attributes_cannot_be_set():
    member = RunMode.Backtest
    with pytest.raises(AttributeError) as info:
        member.x = 1
    assert str(info.value) == interpreter_text(lambda: setattr(look_alike(RunMode)(), "x", 1))
    assert "'builtins.RunMode'" in str(info.value) and "'x'" in str(info.value)
    with pytest.raises(AttributeError):
        member.value = 5
    with pytest.raises(TypeError):
        member.__class__ = TradeKind
    assert int(member) == 0 and type(member) is RunMode


def test_slots_called_directly():
    # The slot wrapper itself refuses a receiver of another class.
    with pytest.raises(TypeError) as info:
        RunMode.__eq__(TradeKind.Spot, 0)
    assert str(info.value) == (
        "descriptor '__eq__' requires a 'builtins.RunMode' object but received a 'builtins.TradeKind'")
    with pytest.raises(TypeError):
        RunMode.__lt__(OrderStatus.Created, RunMode.Live)
    # With a receiver of the class, the routine's own answers show.
    assert RunMode.__eq__(RunMode.Live, 2) is True
    assert RunMode.__ne__(RunMode.Live, 2) is False
    assert RunMode.__eq__(RunMode.Live, RunMode.Simulation) is False
    for name in ("__lt__", "__le__", "__gt__", "__ge__"):
        assert getattr(RunMode, name)(RunMode.Live, RunMode.Backtest) is NotImplemented
        assert getattr(RunMode, name)(RunMode.Live, 1) is NotImplemented
    assert RunMode.__eq__(RunMode.Live, 2.0) is NotImplemented
    assert RunMode.__eq__(RunMode.Live, TradeKind.Future) is NotImplemented
    assert RunMode.__eq__(RunMode.Live, 2 ** 70) is NotImplemented
    assert RunMode.__ne__(RunMode.Live, BadIndex()) is NotImplemented


def test_help_text():
    text = pydoc.render_doc(OrderStatus, renderer=pydoc.plaintext)
    assert "订单状态" in text
    for name in MEMBERS[OrderStatus]:
        assert f"{name} = OrderStatus.{name}" in text
    assert "__hash__ = None" in text
