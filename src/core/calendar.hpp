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

// Both directions between a date and its day number work in a shifted
// calendar where every year starts on March 1st (so that the leap day is the
// last day of its year) and every supported date is positive: kShiftYears
// whole 400-year cycles are added to the year, which changes no weekday or
// leap year, and the arithmetic is unsigned and 32-bit. Each division below
// is by a constant or a power of two (a multiplication and a shift); there
// is no branch on the date, no loop and no table.
//
// Constants:
//   146097 = 400 * 365 + 97, the days of a 400-year cycle (97 leap days).
//   1461   = 4 * 365 + 1, the days of four years with their leap day.
//   719468 = the days from 0000-03-01 to 1970-01-01: the 1969 years from
//            0000-03-01 to 1969-03-01 at 365 days, the 477 leap days inside
//            them (the 29ths of February of years 4 to 1968: 1968/4 -
//            1968/100 + 1968/400 = 492 - 19 + 4), and the 306 days from
//            March 1st to January 1st.
//   kShiftYears = 400 * 657 = 262800: moves kMinYear - 1 = -262144 to 656.
inline constexpr std::uint32_t kShiftCycles = 657;
inline constexpr std::uint32_t kShiftYears = 400 * kShiftCycles;
inline constexpr std::uint32_t kMarchDayOf1970 = 1969 * 365 + (1968 / 4 - 1968 / 100 + 1968 / 400) + 306;
static_assert(kMarchDayOf1970 == 719468);
// What a day number (days from 1970-01-01) gains in the shifted calendar.
inline constexpr std::uint32_t kDayShift = kMarchDayOf1970 + 146097 * kShiftCycles;

// Day number of y-m-d. y in [kMinYear - 1, kMaxYear + 1], m in [1, 12], d in [1, 31].
constexpr std::int64_t days_from_civil(std::int32_t y, unsigned m, unsigned d) noexcept {
  const std::uint32_t january_or_february = m <= 2;
  // The shifted year, [656, 524943], and the month from March: March is 3,
  // January and February are 13 and 14 of the year before.
  // (Unsigned throughout: a year outside the range gives some day number,
  // never an overflow.)
  const std::uint32_t year = static_cast<std::uint32_t>(y) + kShiftYears - january_or_february;
  const std::uint32_t month = m + 12 * january_or_february;  // [3, 14]
  const std::uint32_t century = year / 100;                  // [6, 5249]
  // Days before the year: 365 a year and a leap day every fourth year, none
  // in a century year unless it divides by 400. 1461 * year < 2^30.
  const std::uint32_t year_days = 1461 * year / 4 - century + century / 4;
  // Days from March 1st to the 1st of the month: (979 * month - 2919) / 32
  // is 0, 31, 61, 92, 122, 153, 184, 214, 245, 275, 306, 337 for months 3 to
  // 14, the lengths 31 30 31 30 31 31 30 31 30 31 31 (an affine function
  // that rounds to them; checked below for every month).
  const std::uint32_t month_days = (979 * month - 2919) / 32;
  return static_cast<std::int64_t>(year_days + month_days + d - 1) - kDayShift;
}

// Month and day are words, not bytes: a caller that packs them into a word
// of its own (a record's stored date-time) takes them with no narrowing.
struct CivilDate {
  std::int32_t year;
  std::uint32_t month;  // [1, 12]
  std::uint32_t day;    // [1, 31]
  friend constexpr bool operator==(const CivilDate&, const CivilDate&) = default;
};

// Inverse of days_from_civil. z in [days_from_civil(kMinYear - 1, 1, 1), days_from_civil(kMaxYear + 1, 12, 31)],
// which kDayShift moves to [1, 2^28). Each step is a Euclidean affine
// function: a multiplication and a shift give its quotient and remainder.
constexpr CivilDate civil_from_days(std::int64_t z) noexcept {
  const std::uint32_t n = static_cast<std::uint32_t>(z + kDayShift);  // [1, 2^28)
  // Centuries: a century has 146097 / 4 days, so 4n + 3 (< 2^30) over 146097
  // is the century and its remainder over 4 the day of the century.
  const std::uint32_t n1 = 4 * n + 3;
  const std::uint32_t century = n1 / 146097;                 // [0, 2^28 / 36524]
  const std::uint32_t n2 = n1 % 146097 / 4 * 4 + 3;          // 4 * day of century + 3, [3, 146099]
  // Years of the century: 4-year blocks of 1461 days, so the year is
  // n2 / 1461 and the day of the year (n2 % 1461) / 4. Both come from one
  // product: 2939745 = ceil(2^32 / 1461), and for n2 < 146100 the high word
  // of 2939745 * n2 is n2 / 1461 and its low word over 2939745 is n2 % 1461.
  const std::uint64_t p2 = std::uint64_t{2939745} * n2;
  const std::uint32_t year_of_century = static_cast<std::uint32_t>(p2 >> 32);       // [0, 99]
  const std::uint32_t day_of_year = static_cast<std::uint32_t>(p2) / 2939745 / 4;  // [0, 365], from March 1st
  // Month and day from the day of the year: (5 * day + 461) / 153 is the
  // month (3 to 14) and the remainder over 5 the day, the inverse of
  // month_days above; 2141 / 2^16 and 197913 / 2^16 approximate 5 / 153 and
  // 461 / 153 closely enough to give both for every day in [0, 365], the
  // month in the high half-word and 2141 * (day - 1) in the low one.
  const std::uint32_t n3 = 2141 * day_of_year + 197913;  // < 2^20
  const std::uint32_t month = n3 >> 16;                   // [3, 14]
  const std::uint32_t day = (n3 & 0xFFFF) / 2141 + 1;     // [1, 31]
  const std::uint32_t january = day_of_year >= 306;       // January and February belong to the next year
  const std::int32_t year =
      static_cast<std::int32_t>(100 * century + year_of_century + january) - static_cast<std::int32_t>(kShiftYears);
  return {year, month - 12 * january, day};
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
// The affine functions of days_from_civil and civil_from_days, checked over
// their whole domains (the round trip of every day is a test).
static_assert([] {
  const unsigned lengths[12] = {31, 30, 31, 30, 31, 31, 30, 31, 30, 31, 31, 29};  // March to February
  bool ok = true;
  unsigned first = 0;
  for (unsigned month = 3; month <= 14; first += lengths[month - 3], ++month) {
    ok = ok && (979 * month - 2919) / 32 == first;
    for (unsigned day = first; day < first + lengths[month - 3]; ++day) {
      const unsigned n3 = 2141 * day + 197913;
      ok = ok && n3 >> 16 == month && (n3 & 0xFFFF) / 2141 == day - first;
    }
  }
  return ok;
}(), "month and day from the day of a March-based year");
static_assert([] {
  bool ok = true;
  for (std::uint32_t n2 = 3; n2 <= 146099; n2 += 4) {
    const std::uint64_t p2 = std::uint64_t{2939745} * n2;
    ok = ok && (p2 >> 32) == n2 / 1461 && static_cast<std::uint32_t>(p2) / 2939745 == n2 % 1461;
  }
  return ok;
}(), "year and day of a century from one product");

}  // namespace moxen::core
