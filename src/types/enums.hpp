// The seven enumerations: each declared once, as data, below.
//
// A declaration gives the class name, its documentation and its member names;
// member values are 0..n-1 in that order, one unsigned byte each. The C++
// `enum class` beside it names the same members for native code, and a
// static_assert keeps the two the same length.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace moxen::types {

enum class RunMode : std::uint8_t { Backtest, Simulation, Live };
enum class TradeKind : std::uint8_t { Spot, Future };
enum class TradeType : std::uint8_t { Limit, Market };
enum class TradeSide : std::uint8_t { Long, Short };
enum class OrderStatus : std::uint8_t { Created, Submitted, PartialFilled, Filled, Canceled, Rejected };
enum class CandleInterval : std::uint8_t { Min1, Min5, Min15, Hour1, Day1 };
enum class EventType : std::uint8_t {
  Initialize, Start, Stop, Daily, Hourly, Minutely, Secondly, Tick,
  QuoteChange, AccountChange, PositionChange, OrderChange,
};

// "Class.Member", built at compile time from a declaration.
struct ReprText {
  char data[40];
  std::size_t size;
  constexpr std::string_view view() const noexcept { return {data, size}; }
};

template <std::size_t N>
struct EnumDecl {
  const char* name;
  const char* doc;
  std::array<const char*, N> members;

  static constexpr std::size_t size = N;

  constexpr std::array<ReprText, N> reprs() const noexcept {
    std::array<ReprText, N> out{};
    for (std::size_t i = 0; i < N; ++i) {
      std::size_t n = 0;
      for (const char* p = name; *p != '\0'; ++p) out[i].data[n++] = *p;
      out[i].data[n++] = '.';
      for (const char* p = members[i]; *p != '\0'; ++p) out[i].data[n++] = *p;
      out[i].size = n;
    }
    return out;
  }
};

template <class E>
inline constexpr auto kEnum = nullptr;  // specialised for each enumeration below

template <>
inline constexpr EnumDecl<3> kEnum<RunMode>{
    .name = "RunMode", .doc = "运行模式",
    .members = {"Backtest", "Simulation", "Live"}};
template <>
inline constexpr EnumDecl<2> kEnum<TradeKind>{
    .name = "TradeKind", .doc = "交易品种",
    .members = {"Spot", "Future"}};
template <>
inline constexpr EnumDecl<2> kEnum<TradeType>{
    .name = "TradeType", .doc = "交易类型",
    .members = {"Limit", "Market"}};
template <>
inline constexpr EnumDecl<2> kEnum<TradeSide>{
    .name = "TradeSide", .doc = "交易方向",
    .members = {"Long", "Short"}};
template <>
inline constexpr EnumDecl<6> kEnum<OrderStatus>{
    .name = "OrderStatus", .doc = "订单状态",
    .members = {"Created", "Submitted", "PartialFilled", "Filled", "Canceled", "Rejected"}};
template <>
inline constexpr EnumDecl<5> kEnum<CandleInterval>{
    .name = "CandleInterval", .doc = "K线周期",
    .members = {"Min1", "Min5", "Min15", "Hour1", "Day1"}};
template <>
inline constexpr EnumDecl<12> kEnum<EventType>{
    .name = "EventType", .doc = "事件类型",
    .members = {"Initialize", "Start", "Stop", "Daily", "Hourly", "Minutely", "Secondly", "Tick",
                "QuoteChange", "AccountChange", "PositionChange", "OrderChange"}};

static_assert(kEnum<RunMode>.size == std::size_t(RunMode::Live) + 1);
static_assert(kEnum<TradeKind>.size == std::size_t(TradeKind::Future) + 1);
static_assert(kEnum<TradeType>.size == std::size_t(TradeType::Market) + 1);
static_assert(kEnum<TradeSide>.size == std::size_t(TradeSide::Short) + 1);
static_assert(kEnum<OrderStatus>.size == std::size_t(OrderStatus::Rejected) + 1);
static_assert(kEnum<CandleInterval>.size == std::size_t(CandleInterval::Day1) + 1);
static_assert(kEnum<EventType>.size == std::size_t(EventType::OrderChange) + 1);
static_assert(kEnum<OrderStatus>.reprs()[2].view() == "OrderStatus.PartialFilled");

template <class E>
concept Enumeration = !std::is_same_v<std::remove_cvref_t<decltype(kEnum<E>)>, std::nullptr_t>;

}  // namespace moxen::types
