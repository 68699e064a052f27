// moxen_testing: fabricates moxen records from Python, for tests.
//
// Each make_* function takes every field of its record, positionally or by
// keyword in field order, and returns a new instance of the matching class
// of the imported `moxen` (the very same type objects). Enumeration fields
// take a member of the right class or its int value; date-time fields take
// RFC 3339 text (read by moxen's own reader, so nanoseconds, leap seconds and
// years outside 1..9999 can be stored) or an aware UTC datetime.
#include <optional>
#include <string>

#include "../boundary/function.hpp"
#include "../boundary/messages.hpp"
#include "../core/rfc3339.hpp"
#include "../types/records.hpp"

namespace moxen::testing {
namespace {

using namespace types;

// moxen's classes, taken once when this module is imported.
std::optional<RecordApi> g_api;

MOXEN_COLD bool raise_enum_argument(const char* class_name) noexcept {
  PyErr_Format(PyExc_TypeError, msg::kEnumArgument, class_name);
  return false;
}

MOXEN_COLD bool raise_enum_out_of_range(const char* class_name, PyObject* value) noexcept {
  PyErr_Format(PyExc_ValueError, msg::kEnumOutOfRange, class_name, value);
  return false;
}

// Enumeration E: a member of moxen's class for E, or an int in 0..n-1.
template <Enumeration E, PyTypeObject* RecordApi::*Class>
struct EnumArg {
  using native = E;
  static bool from(PyObject* o, native& out) noexcept {
    if (auto v = RecordApi::member_value(g_api.value().*Class, o)) {
      out = static_cast<E>(*v);
      return true;
    }
    if (!PyLong_Check(o)) return raise_enum_argument(kEnum<E>.name);
    int overflow = 0;
    const long v = PyLong_AsLongAndOverflow(o, &overflow);
    if (v == -1 && PyErr_Occurred()) return false;
    if (overflow != 0 || v < 0 || v >= static_cast<long>(kEnum<E>.size)) {
      return raise_enum_out_of_range(kEnum<E>.name, o);
    }
    out = static_cast<E>(v);
    return true;
  }
};
using Kind = EnumArg<TradeKind, &RecordApi::trade_kind>;
using Type = EnumArg<TradeType, &RecordApi::trade_type>;
using Side = EnumArg<TradeSide, &RecordApi::trade_side>;
using Status = EnumArg<OrderStatus, &RecordApi::order_status>;
using Interval = EnumArg<CandleInterval, &RecordApi::candle_interval>;

// A date-time field: RFC 3339 text or an aware UTC datetime.
struct DateTimeArg {
  using native = core::UtcDateTime;
  static bool from(PyObject* o, native& out) noexcept {
    if (!PyUnicode_Check(o)) return convert::utc_datetime(o, out);
    std::string_view text;
    if (!convert::text(o, text)) return false;
    const core::ParseResult r = core::parse_rfc3339(text);
    if (r.error != core::ParseError::None) {
      PyErr_SetString(PyExc_ValueError, msg::parse_error(r.error));
      return false;
    }
    out = r.value;
    return true;
  }
};

// A signed 32-bit int; outside that range OverflowError.
struct Int32Arg {
  using native = std::int32_t;
  static bool from(PyObject* o, native& out) noexcept {
    std::int64_t v;
    if (!convert::int64(o, v)) return false;
    if (v < INT32_MIN || v > INT32_MAX) return convert::raise_out_of_range_integral();
    out = static_cast<std::int32_t>(v);
    return true;
  }
};

using kind::Float64;
using kind::Int64;
using kind::Text;

// Runs `make` (which may allocate text) and turns an allocation failure into MemoryError.
template <class F>
PyObject* guarded(F&& make) noexcept {
  try {
    return make();
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  }
}

inline constexpr Signature<7> kMakePair{
    "make_pair", {"kind", "code", "base", "quote", "min_volume", "min_price", "min_amount"}};
Ref make_pair_body(TradeKind kind, std::string_view code, std::string_view base, std::string_view quote,
                   double min_volume, double min_price, double min_amount) noexcept {
  return Ref::steal(guarded([&] {
    return g_api->make(Pair{kind, std::string(code), std::string(base), std::string(quote), min_volume, min_price,
                            min_amount});
  }));
}

inline constexpr Signature<12> kMakeCandle{
    "make_candle",
    {"kind", "code", "interval", "open_time", "close_time", "open", "high", "low", "close", "volume", "amount",
     "trades"}};
Ref make_candle_body(TradeKind kind, std::string_view code, CandleInterval interval, core::UtcDateTime open_time,
                     core::UtcDateTime close_time, double open, double high, double low, double close, double volume,
                     double amount, std::int64_t trades) noexcept {
  return Ref::steal(guarded([&] {
    return g_api->make(Candle{kind, std::string(code), interval, open_time, close_time, open, high, low, close, volume,
                              amount, trades});
  }));
}

inline constexpr Signature<12> kMakeOrder{
    "make_order",
    {"id", "kind", "type", "side", "code", "status", "volume", "price", "filled_volume", "filled_price", "fee",
     "create_time"}};
Ref make_order_body(std::string_view id, TradeKind kind, TradeType type, TradeSide side, std::string_view code,
                    OrderStatus status, double volume, double price, double filled_volume, double filled_price,
                    double fee, core::UtcDateTime create_time) noexcept {
  return Ref::steal(guarded([&] {
    return g_api->make(Order{std::string(id), kind, type, side, std::string(code), status, volume, price,
                             filled_volume, filled_price, fee, create_time});
  }));
}

inline constexpr Signature<6> kMakePosition{"make_position", {"kind", "code", "side", "volume", "price", "leverage"}};
Ref make_position_body(TradeKind kind, std::string_view code, TradeSide side, double volume, double price,
                       std::int32_t leverage) noexcept {
  return Ref::steal(
      guarded([&] { return g_api->make(Position{kind, std::string(code), side, volume, price, leverage}); }));
}

template <auto F>
constexpr PyCFunction as_cfunction() noexcept {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(F));
}
constexpr int kFastCall = METH_FASTCALL | METH_KEYWORDS;

PyMethodDef g_functions[] = {
    {"make_pair",
     as_cfunction<entry<kMakePair, make_pair_body, Kind, Text, Text, Text, Float64, Float64, Float64>>(), kFastCall,
     "make_pair(kind, code, base, quote, min_volume, min_price, min_amount)\n--\n\nA new moxen.Pair."},
    {"make_candle",
     as_cfunction<entry<kMakeCandle, make_candle_body, Kind, Text, Interval, DateTimeArg, DateTimeArg, Float64,
                        Float64, Float64, Float64, Float64, Float64, Int64>>(),
     kFastCall,
     "make_candle(kind, code, interval, open_time, close_time, open, high, low, close, volume, amount, trades)"
     "\n--\n\nA new moxen.Candle."},
    {"make_order",
     as_cfunction<entry<kMakeOrder, make_order_body, Text, Kind, Type, Side, Text, Status, Float64, Float64, Float64,
                        Float64, Float64, DateTimeArg>>(),
     kFastCall,
     "make_order(id, kind, type, side, code, status, volume, price, filled_volume, filled_price, fee, create_time)"
     "\n--\n\nA new moxen.Order."},
    {"make_position",
     as_cfunction<entry<kMakePosition, make_position_body, Kind, Text, Side, Float64, Float64, Int32Arg>>(),
     kFastCall, "make_position(kind, code, side, volume, price, leverage)\n--\n\nA new moxen.Position."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef g_definition = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = "moxen_testing",
    .m_doc = "Fabricates moxen records (Pair, Candle, Order, Position) for tests.",
    .m_size = -1,
    .m_methods = g_functions,
    .m_slots = nullptr,
    .m_traverse = nullptr,
    .m_clear = nullptr,
    .m_free = nullptr,
};

}  // namespace
}  // namespace moxen::testing

extern "C" [[gnu::visibility("default")]] PyObject* PyInit_moxen_testing() {
  using namespace moxen::testing;
  if (!g_api) {
    g_api = moxen::types::RecordApi::import();
    if (!g_api) return nullptr;
  }
  return PyModule_Create(&g_definition);
}
