#include "timestamp.hpp"

#include <ctime>

namespace moxen::core {
namespace {

constexpr std::int64_t kNanosPerDay = kSecondsPerDay * kNanosPerSecond;

// Seconds since the epoch of the value's whole seconds. |result| < 2^44.
constexpr std::int64_t unix_seconds(const UtcDateTime& v) noexcept {
  return v.day_number() * kSecondsPerDay + v.second_of_day;
}

}  // namespace

std::optional<UtcDateTime> from_unix_millis(std::int64_t ms) noexcept {
  if (ms < kMinUnixMillis || ms > kMaxUnixMillis) [[unlikely]] return std::nullopt;
  const std::int64_t s = floor_div(ms, 1000);
  const auto nanos = static_cast<std::uint32_t>(floor_mod(ms, 1000) * 1'000'000);
  return from_day_number(floor_div(s, kSecondsPerDay),
                         static_cast<std::uint32_t>(floor_mod(s, kSecondsPerDay)), nanos);
}

std::optional<UtcDateTime> from_unix_time(UnixTime t) noexcept {
  const std::int64_t day = floor_div(t.seconds, kSecondsPerDay);
  const auto second_of_day = static_cast<std::uint32_t>(floor_mod(t.seconds, kSecondsPerDay));
  const bool leap_ok = t.nanos < kNanosPerSecond || (t.nanos < 2 * kNanosPerSecond && second_of_day % 60 == 59);
  if (day < kMinDay || day > kMaxDay || !leap_ok) [[unlikely]] return std::nullopt;
  return from_day_number(day, second_of_day, t.nanos);
}

std::optional<std::int64_t> to_unix_nanos(const UtcDateTime& value) noexcept {
  // A leap second's extra second is moved into the whole seconds first, so
  // that nanos is in [0, 1e9) below.
  const bool leap = value.is_leap_second();
  const std::int64_t s = unix_seconds(value) + leap;
  const auto nanos = static_cast<std::int64_t>(value.nanos) - (leap ? kNanosPerSecond : 0);
  std::int64_t whole = 0, total = 0;
  // Below the epoch, s * 1e9 alone may not fit although the total does (the
  // last partial second above the lower limit), so one second is moved from
  // the whole part into the nanoseconds first.
  const bool overflow =
      s < 0 ? __builtin_mul_overflow(s + 1, kNanosPerSecond, &whole) ||
                  __builtin_add_overflow(whole, nanos - kNanosPerSecond, &total)
            : __builtin_mul_overflow(s, kNanosPerSecond, &whole) ||
                  __builtin_add_overflow(whole, nanos, &total);
  if (overflow) [[unlikely]] return std::nullopt;
  return total;
}

std::optional<UtcDateTime> truncate_to_day(const UtcDateTime& value) noexcept {
  const std::optional<std::int64_t> n = to_unix_nanos(value);
  if (!n) [[unlikely]] return std::nullopt;
  // A value exactly on a day boundary of the nanosecond count comes back as it
  // is. Otherwise the value minus r (r > 0) or minus one day plus r (r < 0)
  // is the midnight that starts day floor(n / one day). A leap second counts
  // its extra second into the next minute, like the count does.
  // Outside a leap second that midnight is the start of the value's own
  // calendar day: no day number needs converting back.
  if (!value.is_leap_second()) [[likely]] return UtcDateTime{value.year, value.month, value.day, 0, 0};
  const std::int64_t r = *n % kNanosPerDay;
  if (r == 0) return value;
  return from_day_number(floor_div(*n, kNanosPerDay), 0, 0);
}

ClockReading read_realtime_clock() noexcept {
  timespec ts{};
  // CLOCK_REALTIME is always present; should the call fail anyway, the
  // reading is the epoch.
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0) [[unlikely]] return {0, 0};
  return {static_cast<std::int64_t>(ts.tv_sec), static_cast<std::uint32_t>(ts.tv_nsec)};
}

UtcDateTime from_clock_reading(const ClockReading& r) noexcept {
  return from_day_number(floor_div(r.seconds, kSecondsPerDay),
                         static_cast<std::uint32_t>(floor_mod(r.seconds, kSecondsPerDay)), r.nanos);
}

}  // namespace moxen::core
