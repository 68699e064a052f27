// Readable failure messages for the core's value types, and the one way the
// tests write a date-time. Every test file includes this, so that each printer
// instantiation is the same everywhere.
#pragma once

#include <ostream>

#include "core/calendar.hpp"
#include "core/rfc3339.hpp"

namespace moxen::core {

inline void PrintTo(const CivilDate& d, std::ostream* os) {
  *os << d.year << '-' << +d.month << '-' << +d.day;
}

inline void PrintTo(const UtcDateTime& t, std::ostream* os) {
  *os << t.year << '-' << +t.month << '-' << +t.day << ' ' << +t.hour << ':' << +t.minute << ':' << +t.second
      << " +" << t.nanos << "ns";
}

// The date-time y-mo-d h:mi:s plus ns nanoseconds, written as it reads.
constexpr UtcDateTime at(std::int32_t y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s,
                         std::uint32_t ns = 0) {
  return {y,
          static_cast<std::uint8_t>(mo),
          static_cast<std::uint8_t>(d),
          static_cast<std::uint8_t>(h),
          static_cast<std::uint8_t>(mi),
          static_cast<std::uint8_t>(s),
          ns};
}

inline void PrintTo(ParseError e, std::ostream* os) {
  constexpr const char* kNames[] = {"None", "OutOfRange", "Invalid", "TooShort", "Trailing"};
  *os << kNames[static_cast<int>(e)];
}

}  // namespace moxen::core
