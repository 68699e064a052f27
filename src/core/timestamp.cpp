#include "core/timestamp.hpp"

#include <cerrno>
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
  if (!is_valid(t)) [[unlikely]] return std::nullopt;
  return from_day_number(floor_div(t.seconds, kSecondsPerDay),
                         static_cast<std::uint32_t>(floor_mod(t.seconds, kSecondsPerDay)), t.nanos);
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
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0) [[unlikely]] return {0, 0, errno != 0 ? errno : EINVAL};
  return {static_cast<std::int64_t>(ts.tv_sec), static_cast<std::int64_t>(ts.tv_nsec), 0};
}

std::optional<std::int64_t> to_unix_millis(const ClockReading& r) noexcept {
  if (r.nanos < 0 || r.nanos >= kNanosPerSecond) [[unlikely]] return std::nullopt;
  // As in to_unix_nanos: below the epoch one second moves into the fraction
  // first, so that the last partial second above the lower limit still counts.
  const std::int64_t millis = r.nanos / 1'000'000;
  std::int64_t whole = 0, total = 0;
  const bool overflow = r.seconds < 0 ? __builtin_mul_overflow(r.seconds + 1, 1000, &whole) ||
                                            __builtin_add_overflow(whole, millis - 1000, &total)
                                      : __builtin_mul_overflow(r.seconds, 1000, &whole) ||
                                            __builtin_add_overflow(whole, millis, &total);
  if (overflow) [[unlikely]] return std::nullopt;
  return total;
}

std::optional<UtcDateTime> from_clock_reading(const ClockReading& r) noexcept {
  // Whole seconds inside the millisecond range: both limits are whole days.
  constexpr std::int64_t kMinSeconds = kMinUnixMillis / 1000;
  constexpr std::int64_t kMaxSeconds = kMaxUnixMillis / 1000;
  static_assert(kMinSeconds * 1000 == kMinUnixMillis && kMaxSeconds * 1000 + 999 == kMaxUnixMillis);
  if (r.nanos < 0 || r.nanos >= kNanosPerSecond || r.seconds < kMinSeconds || r.seconds > kMaxSeconds) [[unlikely]] {
    return std::nullopt;
  }
  return from_day_number(floor_div(r.seconds, kSecondsPerDay),
                         static_cast<std::uint32_t>(floor_mod(r.seconds, kSecondsPerDay)),
                         static_cast<std::uint32_t>(r.nanos));
}

}  // namespace moxen::core
