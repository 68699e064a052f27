// Unix timestamps, the real-time clock and truncation to the UTC day.
#pragma once

#include <cstdint>
#include <optional>

#include "calendar.hpp"

namespace moxen::core {

// Millisecond timestamps that make a date-time. The lower limit is the start
// of the day before the first supported day (-262144-12-31): it has always
// been the documented limit of ms_to_date, and callers rely on it.
inline constexpr std::int64_t kMinUnixMillis = (kMinDay - 1) * kSecondsPerDay * 1000;
inline constexpr std::int64_t kMaxUnixMillis = (kMaxDay + 1) * kSecondsPerDay * 1000 - 1;
static_assert(kMinUnixMillis == -8'334'601'315'200'000);
static_assert(kMaxUnixMillis == 8'210'266'876'799'999);

// The instant `ms` milliseconds after the epoch (floor division for negative
// values), or nullopt when `ms` lies outside [kMinUnixMillis, kMaxUnixMillis].
std::optional<UtcDateTime> from_unix_millis(std::int64_t ms) noexcept;

// The instant as an exact count of nanoseconds since the epoch, or nullopt
// when that count does not fit in 64 signed bits.
std::optional<std::int64_t> to_unix_nanos(const UtcDateTime& value) noexcept;

// An instant as whole seconds since the epoch and nanoseconds; a leap second
// is the last second of a minute with nanos in [1e9, 2e9).
struct UnixTime {
  std::int64_t seconds;
  std::uint32_t nanos;
};

constexpr UnixTime to_unix_time(const UtcDateTime& v) noexcept {
  return {v.day_number() * kSecondsPerDay + v.second_of_day, v.nanos};
}

// The date-time of `t`, or nullopt when its day lies outside the calendar,
// its nanos reach 2e9, or it holds a leap second anywhere but at second 59.
std::optional<UtcDateTime> from_unix_time(UnixTime t) noexcept;

// Midnight UTC at or before `value`, or nullopt when `value` lies outside the
// 64-bit nanosecond range (1677-09-21T00:12:43.145224192Z to 2262-04-11T23:47:16.854775807Z).
std::optional<UtcDateTime> truncate_to_day(const UtcDateTime& value) noexcept;

// One reading of the system's real-time clock.
struct ClockReading {
  std::int64_t seconds;  // since the epoch
  std::uint32_t nanos;   // [0, 999999999]
};
ClockReading read_realtime_clock() noexcept;

// Whole milliseconds of a reading, the sub-millisecond part cut off.
constexpr std::int64_t to_unix_millis(const ClockReading& r) noexcept {
  return r.seconds * 1000 + r.nanos / 1'000'000;
}

// The date-time of a reading whose seconds lie inside the supported calendar.
UtcDateTime from_clock_reading(const ClockReading& r) noexcept;

}  // namespace moxen::core
