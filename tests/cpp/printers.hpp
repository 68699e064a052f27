// Readable failure messages for the core's value types. Every test file
// includes this, so that each printer instantiation is the same everywhere.
#pragma once

#include <ostream>

#include "core/calendar.hpp"
#include "core/rfc3339.hpp"

namespace moxen::core {

inline void PrintTo(const CivilDate& d, std::ostream* os) {
  *os << d.year << '-' << +d.month << '-' << +d.day;
}

inline void PrintTo(const UtcDateTime& t, std::ostream* os) {
  *os << t.year << '-' << +t.month << '-' << +t.day << ' ' << t.hour() << ':' << t.minute() << ':'
      << t.second() << " +" << t.nanos << "ns";
}

inline void PrintTo(ParseError e, std::ostream* os) {
  constexpr const char* kNames[] = {"None", "OutOfRange", "Invalid", "TooShort", "Trailing"};
  *os << kNames[static_cast<int>(e)];
}

}  // namespace moxen::core
