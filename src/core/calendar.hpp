// Proleptic Gregorian calendar arithmetic and the module's one date-time value.
//
// Pure C++: this folder never sees the interpreter. Every function here is
// constexpr and noexcept, with the range of each argument stated; callers
// keep inside those ranges, so nothing here checks or fails.
#pragma once

#include <cstdint>

namespace moxen::core {

// Days are counted from 1970-01-01 (day 0). The supported calendar runs from
// -262143-01-01 to 262142-12-31.
inline constexpr std::int32_t kMinYear = -262143;
inline constexpr std::int32_t kMaxYear = 262142;

constexpr bool is_leap_year(std::int32_t y) noexcept {
  return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0);
}

constexpr unsigned days_in_month(std::int32_t y, unsigned m) noexcept {
  // m in [1, 12]
  constexpr unsigned char kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap_year(y) ? 29u : kDays[m - 1];
}

// Day number of y-m-d. y in [kMinYear - 1, kMaxYear + 1], m in [1, 12], d in [1, 31].
// The year is shifted to start in March so that the leap day is the last day
// of the shifted year; eras are 400-year blocks of 146097 days.
constexpr std::int64_t days_from_civil(std::int32_t y, unsigned m, unsigned d) noexcept {
  const std::int64_t yy = static_cast<std::int64_t>(y) - (m <= 2);
  const std::int64_t era = (yy >= 0 ? yy : yy - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(yy - era * 400);                // [0, 399]
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;     // [0, 365]
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;                // [0, 146096]
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct CivilDate {
  std::int32_t year;
  std::uint8_t month;  // [1, 12]
  std::uint8_t day;    // [1, 31]
  friend constexpr bool operator==(const CivilDate&, const CivilDate&) = default;
};

// What civil_from_days adds to a day number: the days from 0000-03-01 to
// 1970-01-01, so that years start in March, and 657 whole 400-year cycles, so
// that every supported day is positive.
inline constexpr std::uint32_t kShiftCycles = 657;
inline constexpr std::uint32_t kDayShift = 719468 + 146097 * kShiftCycles;

// Inverse of days_from_civil. z in [days_from_civil(kMinYear - 1, 1, 1), days_from_civil(kMaxYear + 1, 12, 31)],
// which kDayShift moves to [1, 2^28). Euclidean affine functions in 32-bit
// arithmetic: century, year of century, day of year (from March 1st), month
// and day each come from one multiplication and shift.
constexpr CivilDate civil_from_days(std::int64_t z) noexcept {
  const std::uint32_t n = static_cast<std::uint32_t>(z + kDayShift);
  const std::uint32_t n1 = 4 * n + 3;
  const std::uint32_t century = n1 / 146097;
  const std::uint32_t n2 = n1 % 146097 / 4 * 4 + 3;
  const std::uint64_t p2 = std::uint64_t{2939745} * n2;
  const std::uint32_t year_of_century = static_cast<std::uint32_t>(p2 >> 32);        // [0, 99]
  const std::uint32_t day_of_year = static_cast<std::uint32_t>(p2) / 2939745 / 4;   // [0, 365]
  const std::uint32_t n3 = 2141 * day_of_year + 197913;
  const std::uint32_t month = n3 >> 16;                                              // [3, 14]
  const std::uint32_t day = (n3 & 0xFFFF) / 2141 + 1;                               // [1, 31]
  const std::uint32_t january = day_of_year >= 306;
  const std::int32_t year = static_cast<std::int32_t>(100 * century + year_of_century) -
                            static_cast<std::int32_t>(400 * kShiftCycles) + static_cast<std::int32_t>(january);
  return {year, static_cast<std::uint8_t>(january ? month - 12 : month), static_cast<std::uint8_t>(day)};
}

inline constexpr std::int64_t kMinDay = days_from_civil(kMinYear, 1, 1);
inline constexpr std::int64_t kMaxDay = days_from_civil(kMaxYear, 12, 31);

inline constexpr std::int64_t kSecondsPerDay = 86'400;
inline constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

// A UTC instant as its calendar fields, each as it reads: what the parser
// gives, what a datetime object is built from and what a record keeps, so
// that none of them converts on the way. A leap second is second 59 of its
// minute with nanos in [1e9, 2e9). No zone is stored.
struct UtcDateTime {
  std::int32_t year;     // [kMinYear - 1, kMaxYear + 1]
  std::uint8_t month;    // [1, 12]
  std::uint8_t day;      // [1, days_in_month]
  std::uint8_t hour;     // [0, 23]
  std::uint8_t minute;   // [0, 59]
  std::uint8_t second;   // [0, 59]
  std::uint32_t nanos;   // [0, 999999999], or [1e9, 2e9) at second 59

  constexpr std::uint32_t second_of_day() const noexcept { return hour * 3600u + minute * 60u + second; }
  constexpr bool is_leap_second() const noexcept { return nanos >= kNanosPerSecond; }
  constexpr std::int64_t day_number() const noexcept { return days_from_civil(year, month, day); }
  friend constexpr bool operator==(const UtcDateTime&, const UtcDateTime&) = default;
};
static_assert(sizeof(UtcDateTime) == 16);

// The date-time at `second_of_day` (in [0, 86399]) and `nanos` on day `z`
// (z in [kMinDay - 1, kMaxDay + 1]).
constexpr UtcDateTime from_day_number(std::int64_t z, std::uint32_t second_of_day, std::uint32_t nanos) noexcept {
  const CivilDate c = civil_from_days(z);
  const std::uint32_t minute_of_day = second_of_day / 60;
  return {c.year,
          c.month,
          c.day,
          static_cast<std::uint8_t>(minute_of_day / 60),
          static_cast<std::uint8_t>(minute_of_day % 60),
          static_cast<std::uint8_t>(second_of_day - minute_of_day * 60),
          nanos};
}

// Floor division and the matching non-negative remainder, for b > 0.
constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) noexcept {
  const std::int64_t q = a / b;
  return q - ((a % b) < 0);
}
constexpr std::int64_t floor_mod(std::int64_t a, std::int64_t b) noexcept {
  const std::int64_t r = a % b;
  return r < 0 ? r + b : r;
}

static_assert(days_from_civil(1970, 1, 1) == 0);
static_assert(days_from_civil(2000, 3, 1) == 11017);
static_assert(days_from_civil(1, 1, 1) == -719162);
static_assert(days_from_civil(9999, 12, 31) == 2932896);
static_assert(kMinDay == -96465292);
static_assert(kMaxDay == 95026236);
static_assert(civil_from_days(kMinDay) == CivilDate{kMinYear, 1, 1});
static_assert(kMinDay - 1 + kDayShift > 0 && kMaxDay + 1 + kDayShift < (std::int64_t{1} << 28));
static_assert(civil_from_days(kMaxDay) == CivilDate{kMaxYear, 12, 31});
static_assert(civil_from_days(-1) == CivilDate{1969, 12, 31});
static_assert(floor_div(-1, 1000) == -1 && floor_mod(-1, 1000) == 999);

}  // namespace moxen::core
