# Each marked line must be reported by the type checker (line numbers are
# read by the test: keep one error per marked line).
import moxen
import moxen_arrow

moxen.str_to_date(5)  # error
wrong: int = moxen.date_to_str(moxen.now_date())  # error
moxen.OrderStatus.Filled.value  # error


class Sub(moxen.Pair):  # error
    pass


moxen.now_ms(1)  # error
moxen.Order.type = 3  # error
moxen_arrow.to_arrow([1, 2])  # error
moxen_arrow.to_arrow([], moxen.Candle, unit="ms")  # error
moxen_arrow.from_arrow(object(), moxen.TradeKind)  # error
