// Unix timestamps, the real-time clock and truncation to the UTC day.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/calendar.hpp"

namespace moxen::core {

// Millisecond timestamps that make a date-time: from the first millisecond
// of -262144-12-31, the day before the calendar's first day, to the last
// millisecond of its last day, 262142-12-31. This is the documented range of
// ms_to_date, and nothing in this module needs the extra day below: it is
// there because the bound was published that way, and the calendar functions
// take day numbers from kMinDay - 1 up, so that day converts like any other.
// Its instants, like every instant in a year below 1, give the interpreter's
// year-out-of-range ValueError when made into a datetime.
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
  return {v.day_number() * kSecondsPerDay + v.second_of_day(), v.nanos};
}

// The whole seconds of the calendar's first and last second.
inline constexpr std::int64_t kMinUnixSeconds = kMinDay * kSecondsPerDay;
inline constexpr std::int64_t kMaxUnixSeconds = (kMaxDay + 1) * kSecondsPerDay - 1;

// Whether `t` is an instant of the calendar: its seconds inside it, its
// nanos below 1e9, or below 2e9 for a leap second (second 59 of a minute).
constexpr bool is_valid(UnixTime t) noexcept {
  if (t.seconds < kMinUnixSeconds || t.seconds > kMaxUnixSeconds) [[unlikely]] return false;
  return t.nanos < kNanosPerSecond || (t.nanos < 2 * kNanosPerSecond && floor_mod(t.seconds, 60) == 59);
}

// Whole seconds since the epoch as a day number and a second of that day.
struct DayAndSecond {
  std::int64_t day;             // [kMinDay - 1, kMaxDay]
  std::uint32_t second_of_day;  // [0, 86399]
};

// `seconds` in [(kMinDay - 1) * kSecondsPerDay, kMaxUnixSeconds] (every
// valid instant, and the day before the calendar's first that ms_to_date
// reaches). Moved by the calendar's day shift the seconds are positive, so
// the day and the second of the day come from one division by a constant (a
// multiplication and a shift), with no floor correction and no branch.
constexpr DayAndSecond split_valid_unix_seconds(std::int64_t seconds) noexcept {
  constexpr std::uint64_t kShiftSeconds = std::uint64_t{kDayShift} * kSecondsPerDay;
  const std::uint64_t shifted = static_cast<std::uint64_t>(seconds) + kShiftSeconds;  // [86400, 2^28 * 86400)
  const std::uint64_t shifted_day = shifted / kSecondsPerDay;
  return {static_cast<std::int64_t>(shifted_day) - kDayShift,
          static_cast<std::uint32_t>(shifted - shifted_day * kSecondsPerDay)};
}

// The date-time of day `t.day` at second `t.second_of_day`, with `nanos`
// (in [0, 2e9), as UtcDateTime keeps them). The hour and the minute are
// each a multiplication and a shift: 37283 / 2^27 is close enough to 1 / 3600
// over the seconds of a day, and 2185 / 2^17 to 1 / 60 over those of an hour,
// for the quotients to be exact (checked below for every second of the day).
constexpr std::uint32_t hour_of(std::uint32_t second_of_day) noexcept { return second_of_day * 37283 >> 27; }
constexpr std::uint32_t minute_of(std::uint32_t second_of_hour) noexcept { return second_of_hour * 2185 >> 17; }

constexpr UtcDateTime from_day_and_second(DayAndSecond t, std::uint32_t nanos) noexcept {
  const CivilDate c = civil_from_days(t.day);
  const std::uint32_t hour = hour_of(t.second_of_day);             // [0, 23]
  const std::uint32_t second_of_hour = t.second_of_day - hour * 3600;  // [0, 3599]
  const std::uint32_t minute = minute_of(second_of_hour);             // [0, 59]
  return {c.year,
          static_cast<std::uint8_t>(c.month),
          static_cast<std::uint8_t>(c.day),
          static_cast<std::uint8_t>(hour),
          static_cast<std::uint8_t>(minute),
          static_cast<std::uint8_t>(second_of_hour - minute * 60),
          nanos};
}
static_assert([] {
  for (std::uint32_t s = 0; s < kSecondsPerDay; ++s) {
    if (hour_of(s) != s / 3600 || minute_of(s % 3600) != s % 3600 / 60) return false;
  }
  return true;
}(), "hour and minute of every second of a day");

// The date-time of `t`: the one conversion from seconds to calendar fields.
// t.seconds as split_valid_unix_seconds takes them, t.nanos kept as it is.
constexpr UtcDateTime from_valid_unix_time(UnixTime t) noexcept {
  return from_day_and_second(split_valid_unix_seconds(t.seconds), t.nanos);
}

// The hours since 1970-01-01T00:00 in 24 bits, as a record keeps them
// beside a date-time's fields, so that a native read is a multiply-add with
// no conversion back: two's complement for every hour in [kMinKeptHour,
// kMaxKeptHour] (wholly the years 1014 to 2925) but hour 0, and 0 for any
// other. A reader of 0 computes the instant from the fields, which is also
// what makes all-zero memory the epoch.
inline constexpr std::int64_t kMinKeptHour = -(std::int64_t{1} << 23);
inline constexpr std::int64_t kMaxKeptHour = (std::int64_t{1} << 23) - 1;

// The 24 bits that keep hour number `hour` (hours since the epoch), for any
// hour of the calendar.
constexpr std::uint32_t to_hour24(std::int64_t hour) noexcept {
  const bool kept = static_cast<std::uint64_t>(hour - kMinKeptHour) <= std::uint64_t{kMaxKeptHour - kMinKeptHour};
  return kept ? static_cast<std::uint32_t>(hour) & 0xFF'FFFF : 0;
}

// The hour number that 24 bits keep (bits < 2^24), or 0 for none.
constexpr std::int32_t from_hour24(std::uint32_t bits) noexcept {
  return static_cast<std::int32_t>(bits << 8) >> 8;  // sign-extends bit 23
}

static_assert(to_hour24(0) == 0 && to_hour24(kMaxKeptHour + 1) == 0 && to_hour24(kMinKeptHour - 1) == 0);
static_assert(from_hour24(to_hour24(kMinKeptHour)) == kMinKeptHour && from_hour24(to_hour24(kMaxKeptHour)) == kMaxKeptHour);
static_assert(days_from_civil(1014, 1, 1) * 24 >= kMinKeptHour && days_from_civil(2925, 12, 31) * 24 + 23 <= kMaxKeptHour &&
                  days_from_civil(1013, 1, 1) * 24 < kMinKeptHour && days_from_civil(2926, 12, 31) * 24 + 23 > kMaxKeptHour,
              "the years whose every hour is kept are 1014 to 2925");

// The date-time of `t`, or nullopt when `t` is not valid.
std::optional<UtcDateTime> from_unix_time(UnixTime t) noexcept;

// The nanoseconds of `t` within its second as the interpreter's datetime
// shows them: a leap second is second 59 again, its nanos less 1e9.
constexpr std::uint32_t folded_nanos(UnixTime t) noexcept {
  return t.nanos >= kNanosPerSecond ? t.nanos - static_cast<std::uint32_t>(kNanosPerSecond) : t.nanos;
}

// Nanoseconds since the epoch of `t`, a leap second folded into second 59,
// or nullopt when the count does not fit in 64 signed bits. Before the epoch
// the second is counted up from its end, so that the first instant of the
// range, whose whole second lies below INT64_MIN, fits too.
constexpr std::optional<std::int64_t> to_folded_unix_nanos(UnixTime t) noexcept {
  std::int64_t seconds = t.seconds;
  std::int64_t nanos = folded_nanos(t);
  if (seconds < 0 && nanos > 0) {
    seconds += 1;
    nanos -= kNanosPerSecond;
  }
  std::int64_t scaled, out;
  if (__builtin_mul_overflow(seconds, kNanosPerSecond, &scaled) || __builtin_add_overflow(scaled, nanos, &out)) {
    return std::nullopt;
  }
  return out;
}

// Room for format_unix_time's text and its NUL.
inline constexpr std::size_t kUnixTimeTextSize = 48;

// `t`, a valid instant (is_valid), as "2024-01-02T03:04:05.000000001Z" for
// messages: nine fraction digits, a leap second as second 60.
void format_unix_time(UnixTime t, char (&out)[kUnixTimeTextSize]) noexcept;

// Midnight UTC at or before `value`, or nullopt when `value` lies outside the
// 64-bit nanosecond range (1677-09-21T00:12:43.145224192Z to 2262-04-11T23:47:16.854775807Z).
std::optional<UtcDateTime> truncate_to_day(const UtcDateTime& value) noexcept;

// One reading of the system's real-time clock. A failed read leaves the
// clock's errno in `error` (0 after a successful one) and nothing else set.
struct ClockReading {
  std::int64_t seconds;  // since the epoch, floored: -1 ns reads {-1, 999999999}
  std::int64_t nanos;    // [0, 999999999] from a sound clock
  int error;
};
ClockReading read_realtime_clock() noexcept;

// Whole milliseconds of a reading, the sub-millisecond part cut off (floor),
// or nullopt when its nanos lie outside [0, 1e9) or the count does not fit in
// 64 signed bits.
std::optional<std::int64_t> to_unix_millis(const ClockReading& r) noexcept;

// The date-time of a reading, or nullopt when its nanos lie outside [0, 1e9)
// or it lies outside [kMinUnixMillis, kMaxUnixMillis], the instants the
// calendar holds.
std::optional<UtcDateTime> from_clock_reading(const ClockReading& r) noexcept;

}  // namespace moxen::core
