#include "core/calendar.hpp"
#include "core/timestamp.hpp"

#include <gtest/gtest.h>

#include "printers.hpp"

namespace moxen::core {
namespace {

TEST(Calendar, LeapYears) {
  struct Case {
    std::int32_t year;
    bool leap;
  };
  // Years count through 0 into negatives, and the century rule holds there too: -100 is a common
  // year, -400 a leap year.
  constexpr Case kCases[] = {
      {2024, true}, {2023, false}, {2000, true}, {1900, false}, {2100, false}, {1600, true},
      {0, true},    {-1, false},   {-4, true},   {-100, false}, {-400, true},  {kMinYear, false},
  };
  for (const Case& c : kCases) EXPECT_EQ(is_leap_year(c.year), c.leap) << c.year;
}

TEST(Calendar, DaysInMonth) {
  constexpr unsigned kCommon[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  for (unsigned m = 1; m <= 12; ++m) {
    EXPECT_EQ(days_in_month(2023, m), kCommon[m - 1]) << m;
    EXPECT_EQ(days_in_month(2024, m), m == 2 ? 29u : kCommon[m - 1]) << m;
  }
  EXPECT_EQ(days_in_month(1900, 2), 28u);
  EXPECT_EQ(days_in_month(2000, 2), 29u);
}

TEST(Calendar, KnownDayNumbers) {
  struct Case {
    std::int32_t y;
    unsigned m, d;
    std::int64_t z;
  };
  // 1972-02-29 is 365 + 365 + 31 + 28 = 789. Days -106752 and 106751 are the outermost that signed
  // 64-bit nanoseconds since the epoch can reach.
  constexpr Case kCases[] = {
      {1970, 1, 1, 0},         {1969, 12, 31, -1},     {1970, 3, 1, 59},
      {1972, 2, 29, 789},      {1972, 3, 1, 790},      {2000, 2, 29, 11016},
      {2024, 1, 1, 19723},     {1, 1, 1, -719162},     {0, 12, 31, -719163},
      {0, 1, 1, -719528},      {-1, 12, 31, -719529},  {9999, 12, 31, 2932896},
      {10000, 1, 1, 2932897},  {1677, 9, 21, -106752}, {2262, 4, 11, 106751},
      {kMinYear, 1, 1, kMinDay}, {kMaxYear, 12, 31, kMaxDay},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(days_from_civil(c.y, c.m, c.d), c.z) << c.y << '-' << c.m << '-' << c.d;
    const CivilDate back = civil_from_days(c.z);
    EXPECT_EQ(back, (CivilDate{c.y, static_cast<std::uint8_t>(c.m), static_cast<std::uint8_t>(c.d)})) << c.z;
  }
}

TEST(Calendar, FloorDivisionAndRemainder) {
  struct Case {
    std::int64_t a, b, q, r;
  };
  // -1 / 7 gives -1 remainder 6, where C++ division gives 0 and -1. In the last row the quotient
  // times the divisor lies below INT64_MIN, so a remainder computed through that product would
  // overflow.
  constexpr Case kCases[] = {
      {0, 7, 0, 0},     {6, 7, 0, 6},   {7, 7, 1, 0},     {-1, 7, -1, 6},
      {-7, 7, -1, 0},   {-8, 7, -2, 6}, {-86400, 86400, -1, 0},
      {INT64_MIN, 86'400'000'000'000, -106752, 763'145'224'192},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(floor_div(c.a, c.b), c.q) << c.a;
    EXPECT_EQ(floor_mod(c.a, c.b), c.r) << c.a;
  }
}

// Every day of the supported calendar: the day number reads back, and each
// date is the one after its predecessor.
TEST(Calendar, EveryDayRoundTripsAndFollowsTheLast) {
  CivilDate prev = civil_from_days(kMinDay - 1);
  ASSERT_EQ(prev, (CivilDate{kMinYear - 1, 12, 31}));
  std::int64_t failures = 0;
  for (std::int64_t z = kMinDay; z <= kMaxDay + 1; ++z) {
    const CivilDate c = civil_from_days(z);
    CivilDate next = prev;
    if (prev.day < days_in_month(prev.year, prev.month)) {
      ++next.day;
    } else if (prev.month < 12) {
      next = {prev.year, prev.month + 1, 1};
    } else {
      next = {prev.year + 1, 1, 1};
    }
    const bool ok = c == next && days_from_civil(c.year, c.month, c.day) == z;
    if (!ok) [[unlikely]] {
      ADD_FAILURE() << "day " << z << ": " << c.year << '-' << +c.month << '-' << +c.day;
      if (++failures == 10) return;
    }
    prev = c;
  }
  EXPECT_EQ(prev, (CivilDate{kMaxYear + 1, 1, 1}));
}

// The one route from seconds to fields, on every day it takes (the day
// before the calendar's first included), each at a different second of the
// day so that every second of a day is met too: the fields are the day's
// date and that second, and they give the seconds back; so do the hours
// since the epoch (to_hour24) with the minute and second, wherever the hour
// is kept.
TEST(Calendar, EverySecondsValueOfEveryDayRoundTrips) {
  std::int64_t failures = 0;
  for (std::int64_t z = kMinDay - 1; z <= kMaxDay; ++z) {
    const auto second_of_day = static_cast<std::uint32_t>(floor_mod(z * 7919, kSecondsPerDay));
    const UnixTime t{z * kSecondsPerDay + second_of_day, 999'999'999};
    const DayAndSecond split = split_valid_unix_seconds(t.seconds);
    const UtcDateTime v = from_valid_unix_time(t);
    const CivilDate date = civil_from_days(z);
    const std::int32_t kept = from_hour24(to_hour24(z * 24 + v.hour));
    const bool ok = split.day == z && split.second_of_day == second_of_day && v.year == date.year &&
                    v.month == date.month && v.day == date.day && v.second_of_day() == second_of_day &&
                    v.nanos == t.nanos && to_unix_time(v).seconds == t.seconds &&
                    (kept == 0 || kept * std::int64_t{3600} + v.minute * 60 + v.second == t.seconds);
    if (!ok) [[unlikely]] {
      ADD_FAILURE() << "seconds " << t.seconds;
      if (++failures == 10) return;
    }
  }
}

TEST(Calendar, DateTimeFields) {
  const UtcDateTime t = from_valid_unix_time({19724 * kSecondsPerDay + 3 * 3600 + 4 * 60 + 5, 6});
  EXPECT_EQ(t, (UtcDateTime{2024, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(t.second_of_day(), 11045u);
  EXPECT_EQ(t.day_number(), 19724);
  EXPECT_FALSE(t.is_leap_second());
  EXPECT_TRUE((UtcDateTime{2016, 12, 31, 23, 59, 59, 1'000'000'000}).is_leap_second());
}

}  // namespace
}  // namespace moxen::core
