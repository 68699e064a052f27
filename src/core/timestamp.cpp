#include "core/timestamp.hpp"

#include <cerrno>
#include <cstdio>
#include <ctime>

namespace moxen::core {
namespace {

constexpr std::int64_t kNanosPerDay = kSecondsPerDay * kNanosPerSecond;

// Seconds since the epoch of the value's whole seconds. |result| < 2^44.
constexpr std::int64_t unix_seconds(const UtcDateTime& v) noexcept {
  return v.day_number() * kSecondsPerDay + v.second_of_day();
}

// whole * scale + part, part in [0, scale), or nullopt when the total does
// not fit in 64 signed bits. Below zero, whole * scale alone may not fit
// although the total does (the last partial unit above the lower limit), so
// one unit is moved from the whole part into the fraction first.
std::optional<std::int64_t> scale_and_add(std::int64_t whole, std::int64_t scale, std::int64_t part) noexcept {
  if (whole < 0) {
    whole += 1;
    part -= scale;
  }
  std::int64_t scaled = 0, total = 0;
  if (__builtin_mul_overflow(whole, scale, &scaled) || __builtin_add_overflow(scaled, part, &total)) [[unlikely]] {
    return std::nullopt;
  }
  return total;
}

// The years wholly inside the 64-bit nanosecond count, which runs from
// 1677-09-21T00:12:43.145224192Z to 2262-04-11T23:47:16.854775807Z.
constexpr std::int32_t kFirstNanosYear = 1678;
constexpr std::int32_t kLastNanosYear = 2261;

}  // namespace

std::optional<UtcDateTime> from_unix_millis(std::int64_t ms) noexcept {
  if (ms < kMinUnixMillis || ms > kMaxUnixMillis) [[unlikely]] return std::nullopt;
  const std::int64_t s = floor_div(ms, 1000);
  const auto nanos = static_cast<std::uint32_t>(floor_mod(ms, 1000) * 1'000'000);
  return from_valid_unix_time({s, nanos});
}

std::optional<UtcDateTime> from_unix_time(UnixTime t) noexcept {
  if (!is_valid(t)) [[unlikely]] return std::nullopt;
  return from_valid_unix_time(t);
}

void format_unix_time(UnixTime t, char (&out)[kUnixTimeTextSize]) noexcept {
  const UtcDateTime v = from_valid_unix_time(t);
  const unsigned second = v.second + (v.is_leap_second() ? 1u : 0u);
  std::snprintf(out, sizeof out, "%04d-%02u-%02uT%02u:%02u:%02u.%09uZ", static_cast<int>(v.year),
                static_cast<unsigned>(v.month), static_cast<unsigned>(v.day), static_cast<unsigned>(v.hour),
                static_cast<unsigned>(v.minute), second, static_cast<unsigned>(folded_nanos(t)));
}

std::optional<std::int64_t> to_unix_nanos(const UtcDateTime& value) noexcept {
  // A leap second's extra second is moved into the whole seconds first, so
  // that the fraction is in [0, 1e9) below.
  const bool leap = value.is_leap_second();
  const std::int64_t s = unix_seconds(value) + leap;
  const auto nanos = static_cast<std::int64_t>(value.nanos) - (leap ? kNanosPerSecond : 0);
  return scale_and_add(s, kNanosPerSecond, nanos);
}

std::optional<UtcDateTime> truncate_to_day(const UtcDateTime& value) noexcept {
  // Every instant of these years has a nanosecond count, so the range check
  // cannot fail, and midnight of the value's own calendar day is the answer
  // (a leap second, which counts into the next day, takes the path below).
  if (value.year >= kFirstNanosYear && value.year <= kLastNanosYear && !value.is_leap_second()) [[likely]] {
    return UtcDateTime{value.year, value.month, value.day, 0, 0, 0, 0};
  }
  // Outside the nanosecond years the count decides whether there is an
  // answer at all; when there is, and the value is no leap second, it is the
  // start of the value's own calendar day: no day number needs converting back.
  const std::optional<std::int64_t> n = to_unix_nanos(value);
  if (!n) [[unlikely]] return std::nullopt;
  if (!value.is_leap_second()) return UtcDateTime{value.year, value.month, value.day, 0, 0, 0, 0};
  // A leap second counts its extra second into the next minute, like the
  // count does. A value exactly on a day boundary of the count comes back as
  // it is; otherwise the midnight that starts day floor(n / one day).
  const std::int64_t r = *n % kNanosPerDay;
  if (r == 0) return value;
  return from_valid_unix_time({floor_div(*n, kNanosPerDay) * kSecondsPerDay, 0});
}

ClockReading read_realtime_clock() noexcept {
  timespec ts{};
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0) [[unlikely]] return {0, 0, errno != 0 ? errno : EINVAL};
  return {static_cast<std::int64_t>(ts.tv_sec), static_cast<std::int64_t>(ts.tv_nsec), 0};
}

std::optional<std::int64_t> to_unix_millis(const ClockReading& r) noexcept {
  if (r.nanos < 0 || r.nanos >= kNanosPerSecond) [[unlikely]] return std::nullopt;
  return scale_and_add(r.seconds, 1000, r.nanos / 1'000'000);
}

std::optional<UtcDateTime> from_clock_reading(const ClockReading& r) noexcept {
  // Whole seconds inside the millisecond range: both limits are whole days.
  constexpr std::int64_t kMinSeconds = kMinUnixMillis / 1000;
  constexpr std::int64_t kMaxSeconds = kMaxUnixMillis / 1000;
  static_assert(kMinSeconds * 1000 == kMinUnixMillis && kMaxSeconds * 1000 + 999 == kMaxUnixMillis);
  if (r.nanos < 0 || r.nanos >= kNanosPerSecond || r.seconds < kMinSeconds || r.seconds > kMaxSeconds) [[unlikely]] {
    return std::nullopt;
  }
  return from_valid_unix_time({r.seconds, static_cast<std::uint32_t>(r.nanos)});
}

}  // namespace moxen::core
