// The four trading records and the native API that hands them to Python.
//
// A record is immutable: it is made with every field at once and never
// changed. Native code (moxen_testing, or any extension that produces market
// data) fills one of these structs and passes it to RecordApi::make, which
// wraps it in a new instance of the matching class of the imported `moxen`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "../boundary/python.hpp"
#include "../core/calendar.hpp"
#include "enums.hpp"

namespace moxen::types {

using core::UtcDateTime;

struct Pair {
  TradeKind kind;
  std::string code;
  std::string base;
  std::string quote;
  double min_volume;
  double min_price;
  double min_amount;
};

struct Candle {
  TradeKind kind;
  std::string code;
  CandleInterval interval;
  UtcDateTime open_time;
  UtcDateTime close_time;
  double open;
  double high;
  double low;
  double close;
  double volume;
  double amount;
  std::int64_t trades;
};

struct Order {
  std::string id;
  TradeKind kind;
  TradeType type;
  TradeSide side;
  std::string code;
  OrderStatus status;
  double volume;
  double price;
  double filled_volume;
  double filled_price;
  double fee;
  UtcDateTime create_time;
};

struct Position {
  TradeKind kind;
  std::string code;
  TradeSide side;
  double volume;
  double price;
  std::int32_t leverage;
};

// moxen's classes, as seen from native code outside the module.
class RecordApi {
 public:
  // Imports `moxen` and takes its record and enumeration classes. nullopt,
  // with ImportError or the import's own error set, when they are not moxen's.
  static std::optional<RecordApi> import() noexcept;

  // Each returns a new instance of moxen's class (a new reference), or
  // nullptr with the interpreter's allocation error set.
  PyObject* make(Pair&& record) const noexcept;
  PyObject* make(Candle&& record) const noexcept;
  PyObject* make(Order&& record) const noexcept;
  PyObject* make(Position&& record) const noexcept;

  // The value held by `o` when it is an instance of `enum_class`, one of
  // the enumeration classes below; nullopt otherwise.
  static std::optional<std::uint8_t> member_value(PyTypeObject* enum_class, PyObject* o) noexcept;

  PyTypeObject* pair = nullptr;
  PyTypeObject* candle = nullptr;
  PyTypeObject* order = nullptr;
  PyTypeObject* position = nullptr;
  PyTypeObject* trade_kind = nullptr;
  PyTypeObject* trade_type = nullptr;
  PyTypeObject* trade_side = nullptr;
  PyTypeObject* order_status = nullptr;
  PyTypeObject* candle_interval = nullptr;
};

}  // namespace moxen::types
