// The lists behind moxen's enumerations and records: one row per
// enumeration and one per record field, which every module may include.
// Code of all three is made from them (moxen's C++ enumerations, stored
// records, getters and their docs, the checks of the C interface;
// moxen_testing's make_* and fields(); moxen_arrow's columns).
//
// The public structs of moxen.h are written out by hand for the people who
// read them; this header checks them against the lists at compile time,
// member by member (name, offset, type) and whole (size, member count), and
// ties the lists to the interface's major version, so that no edit here can
// change what a producer's binary was built against without failing the build.
#pragma once

#include <moxen.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <type_traits>

// ------------------------------------------------------------ enumerations
// X(Name, doc, MEMBERS): MEMBERS(M) calls M(Name, Member) once per member,
// in value order (0, 1, 2, ...).
#define MOXEN_RUN_MODE_MEMBERS(M) M(RunMode, Backtest) M(RunMode, Simulation) M(RunMode, Live)
#define MOXEN_TRADE_KIND_MEMBERS(M) M(TradeKind, Spot) M(TradeKind, Future)
#define MOXEN_TRADE_TYPE_MEMBERS(M) M(TradeType, Limit) M(TradeType, Market)
#define MOXEN_TRADE_SIDE_MEMBERS(M) M(TradeSide, Long) M(TradeSide, Short)
#define MOXEN_ORDER_STATUS_MEMBERS(M)                                                           \
  M(OrderStatus, Created) M(OrderStatus, Submitted) M(OrderStatus, PartialFilled)               \
  M(OrderStatus, Filled) M(OrderStatus, Canceled) M(OrderStatus, Rejected)
#define MOXEN_CANDLE_INTERVAL_MEMBERS(M)                                                        \
  M(CandleInterval, Min1) M(CandleInterval, Min5) M(CandleInterval, Min15)                      \
  M(CandleInterval, Hour1) M(CandleInterval, Day1)
#define MOXEN_EVENT_TYPE_MEMBERS(M)                                                             \
  M(EventType, Initialize) M(EventType, Start) M(EventType, Stop) M(EventType, Daily)           \
  M(EventType, Hourly) M(EventType, Minutely) M(EventType, Secondly) M(EventType, Tick)         \
  M(EventType, QuoteChange) M(EventType, AccountChange) M(EventType, PositionChange)            \
  M(EventType, OrderChange)

#define MOXEN_ENUMS(X)                                              \
  X(RunMode, "运行模式", MOXEN_RUN_MODE_MEMBERS)                    \
  X(TradeKind, "交易品种", MOXEN_TRADE_KIND_MEMBERS)                \
  X(TradeType, "交易类型", MOXEN_TRADE_TYPE_MEMBERS)                \
  X(TradeSide, "交易方向", MOXEN_TRADE_SIDE_MEMBERS)                \
  X(OrderStatus, "订单状态", MOXEN_ORDER_STATUS_MEMBERS)            \
  X(CandleInterval, "K线周期", MOXEN_CANDLE_INTERVAL_MEMBERS)       \
  X(EventType, "事件类型", MOXEN_EVENT_TYPE_MEMBERS)

// ----------------------------------------------------------------- records
// X(KIND, name, doc) in field order, KIND one of TEXT, FLOAT64, INT64, INT32,
// DATETIME or the name of an enumeration.
#define MOXEN_PAIR_FIELDS(X)                   \
  X(TradeKind, kind, "交易品种")               \
  X(TEXT, code, "交易代码")                    \
  X(TEXT, base, "基础货币")                    \
  X(TEXT, quote, "计价货币")                   \
  X(FLOAT64, min_volume, "最小下单数量")       \
  X(FLOAT64, min_price, "最小下单价格")        \
  X(FLOAT64, min_amount, "最小下单金额")

#define MOXEN_CANDLE_FIELDS(X)                 \
  X(TradeKind, kind, "交易品种")               \
  X(TEXT, code, "交易代码")                    \
  X(CandleInterval, interval, "K线周期")       \
  X(DATETIME, open_time, "开盘时间")           \
  X(DATETIME, close_time, "收盘时间")          \
  X(FLOAT64, open, "开盘价")                   \
  X(FLOAT64, high, "最高价")                   \
  X(FLOAT64, low, "最低价")                    \
  X(FLOAT64, close, "收盘价")                  \
  X(FLOAT64, volume, "成交量")                 \
  X(FLOAT64, amount, "成交额")                 \
  X(INT64, trades, "交易笔数")

#define MOXEN_ORDER_FIELDS(X)                  \
  X(TEXT, id, "订单ID")                        \
  X(TradeKind, kind, "交易品种")               \
  X(TradeType, type, "交易类型")               \
  X(TradeSide, side, "交易方向")               \
  X(TEXT, code, "交易代码")                    \
  X(OrderStatus, status, "订单状态")           \
  X(FLOAT64, volume, "下单数量")               \
  X(FLOAT64, price, "下单价格")                \
  X(FLOAT64, filled_volume, "已成交数量")      \
  X(FLOAT64, filled_price, "已成交均价")       \
  X(FLOAT64, fee, "交易手续费")                \
  X(DATETIME, create_time, "下单时间")

#define MOXEN_POSITION_FIELDS(X)               \
  X(TradeKind, kind, "交易品种")               \
  X(TEXT, code, "交易代码")                    \
  X(TradeSide, side, "交易方向")               \
  X(FLOAT64, volume, "持仓数量")               \
  X(FLOAT64, price, "持仓均价")                \
  X(INT32, leverage, "杠杆倍率")

// X(Name, lower_name, doc, FIELDS), in the order moxen registers them; the
// public struct of each is moxen_<lower_name>.
#define MOXEN_RECORDS(X)                                  \
  X(Pair, pair, "交易对", MOXEN_PAIR_FIELDS)              \
  X(Candle, candle, "K线", MOXEN_CANDLE_FIELDS)           \
  X(Order, order, "订单", MOXEN_ORDER_FIELDS)             \
  X(Position, position, "持仓", MOXEN_POSITION_FIELDS)

namespace moxen::lists {

// The C type a public struct holds for each field kind.
namespace ctype {
using TEXT = moxen_text;
using FLOAT64 = double;
using INT64 = std::int64_t;
using INT32 = std::int32_t;
using DATETIME = moxen_datetime;
#define MOXEN_ENUM_CTYPE_(Name, ...) using Name = std::uint8_t;
MOXEN_ENUMS(MOXEN_ENUM_CTYPE_)
#undef MOXEN_ENUM_CTYPE_
}  // namespace ctype

// Each record's list laid out as a C struct: what the public struct must be.
namespace layout {
#define MOXEN_LAYOUT_MEMBER_(KIND, name, doc) ctype::KIND name;
#define MOXEN_LAYOUT_(Name, lower, doc, FIELDS) \
  struct lower {                                \
    FIELDS(MOXEN_LAYOUT_MEMBER_)                \
  };
MOXEN_RECORDS(MOXEN_LAYOUT_)
#undef MOXEN_LAYOUT_
#undef MOXEN_LAYOUT_MEMBER_
}  // namespace layout

// The number of members of an aggregate: the most initialisers it takes.
struct AnyValue {
  template <class T>
  constexpr operator T() const noexcept;  // never defined: only asked about
};
template <class T, class... Given>
consteval std::size_t member_count() {
  if constexpr (requires { T{Given{}..., AnyValue{}}; }) {
    return member_count<T, Given..., AnyValue>();
  } else {
    return sizeof...(Given);
  }
}

// Every field of every list against the public struct of moxen.h.
#define MOXEN_COUNT_FIELD_(KIND, name, doc) +1
#define MOXEN_CHECK_MEMBER_(KIND, name, doc)                                                        \
  static_assert(offsetof(Public, name) == offsetof(List, name), "moved in moxen.h or in its list: " #name); \
  static_assert(std::is_same_v<decltype(Public::name), decltype(List::name)>, "another type in moxen.h: " #name);
#define MOXEN_CHECK_RECORD_(Name, lower, doc, FIELDS)                                          \
  namespace check_##lower {                                                                    \
  using Public = ::moxen_##lower;                                                              \
  using List = layout::lower;                                                                  \
  FIELDS(MOXEN_CHECK_MEMBER_)                                                                  \
  static_assert(sizeof(Public) == sizeof(List), "moxen_" #lower " and its list differ in size"); \
  static_assert(member_count<Public>() == 0 FIELDS(MOXEN_COUNT_FIELD_),                        \
                "moxen_" #lower " and its list differ in members");                           \
  }
MOXEN_RECORDS(MOXEN_CHECK_RECORD_)
#undef MOXEN_CHECK_RECORD_
#undef MOXEN_CHECK_MEMBER_
#undef MOXEN_COUNT_FIELD_

// Every member and class id against the constants of moxen.h.
#define MOXEN_COUNT_MEMBER_(Name, Member) +1
#define MOXEN_CHECK_ENUM_(Name, doc, MEMBERS) \
  static_assert(MOXEN_##Name##_COUNT == 0 MEMBERS(MOXEN_COUNT_MEMBER_), #Name " has other members in moxen.h");
MOXEN_ENUMS(MOXEN_CHECK_ENUM_)
#undef MOXEN_CHECK_ENUM_
#undef MOXEN_COUNT_MEMBER_

// The class ids: the enumerations, then the records, numbered from 0.
#define MOXEN_CLASS_ID_(Name, ...) MOXEN_CLASS_##Name,
inline constexpr int kClassIds[] = {MOXEN_ENUMS(MOXEN_CLASS_ID_) MOXEN_RECORDS(MOXEN_CLASS_ID_)};
#undef MOXEN_CLASS_ID_
consteval bool numbered_in_order(const int* ids, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (ids[i] != static_cast<int>(i)) return false;
  }
  return true;
}
static_assert(numbered_in_order(kClassIds, std::size(kClassIds)) && std::size(kClassIds) == MOXEN_CLASS_COUNT,
              "the MOXEN_CLASS_* ids of moxen.h are not the lists' order");

// What a producer's binary depends on in the lists (every enumeration's
// members and every record's field kinds and names, in order; not the docs),
// as one text and its FNV-1a hash. Version 1 of the interface was built with
// the hash pinned below: an edit that changes it changes the C interface, so
// it also needs the public structs and constants of moxen.h changed to match
// and MOXEN_CAPI_VERSION_MAJOR raised, with the new hash pinned beside it.
#define MOXEN_SIG_MEMBER_(Name, Member) " " #Member
#define MOXEN_SIG_ENUM_(Name, doc, MEMBERS) #Name ":" MEMBERS(MOXEN_SIG_MEMBER_) ";"
#define MOXEN_SIG_FIELD_(KIND, name, doc) " " #KIND " " #name
#define MOXEN_SIG_RECORD_(Name, lower, doc, FIELDS) #Name ":" FIELDS(MOXEN_SIG_FIELD_) ";"
inline constexpr char kListSignature[] = MOXEN_ENUMS(MOXEN_SIG_ENUM_) MOXEN_RECORDS(MOXEN_SIG_RECORD_);
#undef MOXEN_SIG_RECORD_
#undef MOXEN_SIG_FIELD_
#undef MOXEN_SIG_ENUM_
#undef MOXEN_SIG_MEMBER_

consteval std::uint64_t fnv1a(const char* s) {
  std::uint64_t h = 0xcbf29ce484222325u;
  for (; *s != '\0'; ++s) h = (h ^ static_cast<unsigned char>(*s)) * 0x100000001b3u;
  return h;
}
inline constexpr std::uint64_t kListHash = fnv1a(kListSignature);
static_assert(MOXEN_CAPI_VERSION_MAJOR == 1, "pin the lists' hash of the new major version below");
static_assert(kListHash == 0x05ffa89d94034d44u,
              "the enumeration or record lists changed: change moxen.h to match, raise "
              "MOXEN_CAPI_VERSION_MAJOR and pin the new hash here");

}  // namespace moxen::lists
