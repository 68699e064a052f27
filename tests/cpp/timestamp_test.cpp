/*
 * Checks conversions between calendar date-times, second-plus-nanosecond times, clock readings and
 * signed 64-bit counts, mainly through tables that put each limit next to the value one unit past
 * it. Conversions that can fail return an optional, so the loops first require a value, then
 * compare it, and separate lists hold the inputs that must give none. Two rules run through the
 * cases: times before 1970 round down, with the fraction counting forward from the second, and a
 * leap second is second 59 with a nanosecond field of 1'000'000'000 or more.
 */
#include "core/timestamp.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "printers.hpp"

namespace moxen::core {
namespace {

// The int64 ends serve both as expected counts at the exact limits and as inputs far outside the
// calendar.
constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();

TEST(FromUnixMillis, FloorsAndCoversTheCalendarExactly) {
  struct Case {
    std::int64_t ms;
    UtcDateTime want;
  };
  // Negative counts must floor: -1001 ms is second -2 plus 999 ms, hence 23:59:58.999. Division
  // that truncates toward zero would give second -1 and a remainder of -1 ms.
  const Case kCases[] = {
      {0, at(1970, 1, 1, 0, 0, 0)},
      {1'704'067'200'123, at(2024, 1, 1, 0, 0, 0, 123'000'000)},
      {-1, at(1969, 12, 31, 23, 59, 59, 999'000'000)},
      {-999, at(1969, 12, 31, 23, 59, 59, 1'000'000)},
      {-1000, at(1969, 12, 31, 23, 59, 59)},
      {-1001, at(1969, 12, 31, 23, 59, 58, 999'000'000)},
      {-86'400'001, at(1969, 12, 30, 23, 59, 59, 999'000'000)},
      // The years a Python datetime holds, and one millisecond beyond them.
      {-62'135'596'800'000, at(1, 1, 1, 0, 0, 0)},
      {-62'135'596'800'001, at(0, 12, 31, 23, 59, 59, 999'000'000)},
      {253'402'300'799'999, at(9999, 12, 31, 23, 59, 59, 999'000'000)},
      {253'402'300'800'000, at(10000, 1, 1, 0, 0, 0)},
      // The first and last milliseconds that make a date-time: the lower
      // one starts the day before the first supported day.
      {kMinUnixMillis, at(kMinYear - 1, 12, 31, 0, 0, 0)},
      {kMinDay * 86'400'000, at(kMinYear, 1, 1, 0, 0, 0)},
      {kMaxUnixMillis, at(kMaxYear, 12, 31, 23, 59, 59, 999'000'000)},
  };
  for (const Case& c : kCases) {
    const std::optional<UtcDateTime> got = from_unix_millis(c.ms);
    // Dereferencing an empty optional is undefined, so a missing value has to end the test here
    // and not merely be recorded.
    ASSERT_TRUE(got.has_value()) << c.ms;
    EXPECT_EQ(*got, c.want) << c.ms;
  }
  // The neighbours of the two limits catch an off-by-one, and the int64 ends catch arithmetic that
  // wraps back into range.
  for (std::int64_t ms : {kMinUnixMillis - 1, kMaxUnixMillis + 1, kI64Min, kI64Max}) {
    EXPECT_FALSE(from_unix_millis(ms).has_value()) << ms;
  }
}

TEST(ToUnixNanos, ExactCountUpToTheSigned64BitLimits) {
  struct Case {
    UtcDateTime value;
    std::int64_t want;
  };
  // The kI64Min rows need care with overflow. That instant is second -9'223'372'037 plus
  // 145'224'192 ns, and the seconds times 1'000'000'000 already fall below int64 although the sum
  // fits. In the last row the same instant is written with leap nanoseconds, so those must count
  // before the range is judged.
  const Case kCases[] = {
      {at(1970, 1, 1, 0, 0, 0), 0},
      {at(1970, 1, 1, 0, 0, 0, 1), 1},
      {at(1969, 12, 31, 23, 59, 59, 999'999'999), -1},
      {at(1969, 12, 31, 23, 59, 59), -1'000'000'000},
      {at(2024, 1, 1, 0, 0, 0, 123'000'000), 1'704'067'200'123'000'000},
      {at(1677, 9, 21, 0, 12, 43, 145'224'192), kI64Min},
      {at(2262, 4, 11, 23, 47, 16, 854'775'807), kI64Max},
      // A leap second's extra second counts into the next one.
      {at(2016, 12, 31, 23, 59, 59, 1'500'000'000), 1'483'228'800'500'000'000},
      {at(1969, 12, 31, 23, 59, 59, 1'000'000'001), 1},
      {at(1677, 9, 21, 0, 12, 42, 1'145'224'192), kI64Min},
  };
  for (const Case& c : kCases) {
    const std::optional<std::int64_t> got = to_unix_nanos(c.value);
    ASSERT_TRUE(got.has_value()) << c.want;
    EXPECT_EQ(*got, c.want);
  }
  // The first four lie one nanosecond past a limit, each limit once in plain form and once with
  // the excess carried by leap nanoseconds: 15 s plus 1'854'775'808 ns is 16 s plus 854'775'808
  // ns. The others are calendar dates too far away for a nanosecond count.
  const UtcDateTime kOutside[] = {
      at(1677, 9, 21, 0, 12, 43, 145'224'191),
      at(1677, 9, 21, 0, 12, 42, 1'145'224'191),
      at(2262, 4, 11, 23, 47, 16, 854'775'808),
      at(2262, 4, 11, 23, 47, 15, 1'854'775'808),
      at(1, 1, 1, 0, 0, 0),
      at(kMinYear, 1, 1, 0, 0, 0),
      at(kMaxYear, 12, 31, 23, 59, 59, 999'999'999),
  };
  for (const UtcDateTime& v : kOutside) EXPECT_FALSE(to_unix_nanos(v).has_value()) << v.year;
}

// The export's count: a leap second stays in second 59, as a Python read
// of the record shows it, and the first and last nanoseconds of int64 fit.
TEST(ToFoldedUnixNanos, LeapSecondsStayInSecond59) {
  struct Case {
    UnixTime value;
    std::int64_t want;
  };
  // Folding takes 1'000'000'000 off a leap second's nanoseconds and leaves the seconds alone, so
  // 23:59:60.5 gets the same count as 23:59:59.5. to_unix_nanos puts it one second later, at
  // 1'483'228'800'500'000'000.
  const Case kCases[] = {
      {{0, 0}, 0},
      {{-1, 999'999'999}, -1},
      {{-1, 0}, -1'000'000'000},
      {{1'483'228'799, 1'500'000'000}, 1'483'228'799'500'000'000},  // 2016-12-31T23:59:60.5Z
      {{-9'223'372'037, 145'224'192}, kI64Min},
      {{9'223'372'036, 854'775'807}, kI64Max},
  };
  for (const Case& c : kCases) {
    const std::optional<std::int64_t> got = to_folded_unix_nanos(c.value);
    ASSERT_TRUE(got.has_value()) << c.want;
    EXPECT_EQ(*got, c.want);
  }
  for (const UnixTime t : {UnixTime{-9'223'372'037, 145'224'191}, UnixTime{9'223'372'036, 854'775'808},
                           UnixTime{kMinUnixSeconds, 0}, UnixTime{kMaxUnixSeconds, 999'999'999}}) {
    EXPECT_FALSE(to_folded_unix_nanos(t).has_value()) << t.seconds;
  }
}

TEST(FormatUnixTime, NineDigitsAndSecond60) {
  struct Case {
    UnixTime value;
    const char* want;
  };
  // Leap nanoseconds print as second 60: 1'500'000'000 becomes 60.500000000. The 1677 row is one
  // nanosecond before the first int64 count and the last two are far outside it, so the text
  // cannot depend on that count.
  const Case kCases[] = {
      {{0, 1}, "1970-01-01T00:00:00.000000001Z"},
      {{-1, 999'999'999}, "1969-12-31T23:59:59.999999999Z"},
      {{1'483'228'799, 1'500'000'000}, "2016-12-31T23:59:60.500000000Z"},
      {{-9'223'372'037, 145'224'191}, "1677-09-21T00:12:43.145224191Z"},
      {{kMinUnixSeconds, 0}, "-262143-01-01T00:00:00.000000000Z"},
      {{kMaxUnixSeconds, 999'999'999}, "262142-12-31T23:59:59.999999999Z"},
  };
  for (const Case& c : kCases) {
    // The buffer must also hold the terminating null, which EXPECT_STREQ reads up to. The longest
    // text here, for kMinUnixSeconds, has 33 characters before it.
    char out[kUnixTimeTextSize];
    format_unix_time(c.value, out);
    EXPECT_STREQ(out, c.want);
  }
}

TEST(TruncateToDay, MidnightAtOrBefore) {
  struct Case {
    UtcDateTime value;
    UtcDateTime want;
  };
  // Only the input needs a nanosecond count, not the result: midnight of 1677-09-21 comes before
  // the first countable instant, 00:12:43.145224192, and is still the expected answer.
  const Case kCases[] = {
      {at(2024, 1, 2, 3, 4, 5, 6'000), at(2024, 1, 2, 0, 0, 0)},
      {at(2024, 1, 2, 0, 0, 0), at(2024, 1, 2, 0, 0, 0)},
      {at(2024, 1, 2, 0, 0, 0, 1), at(2024, 1, 2, 0, 0, 0)},
      {at(2024, 1, 2, 23, 59, 59, 999'999'999), at(2024, 1, 2, 0, 0, 0)},
      {at(1970, 1, 1, 0, 0, 0), at(1970, 1, 1, 0, 0, 0)},
      // Before the epoch the remainder is negative: still the same day.
      {at(1969, 12, 31, 23, 59, 59, 999'999'000), at(1969, 12, 31, 0, 0, 0)},
      {at(1969, 12, 31, 0, 0, 0, 1), at(1969, 12, 31, 0, 0, 0)},
      {at(1969, 12, 31, 0, 0, 0), at(1969, 12, 31, 0, 0, 0)},
      {at(1900, 3, 1, 12, 0, 0), at(1900, 3, 1, 0, 0, 0)},
      // The ends of the nanosecond count.
      {at(1677, 9, 21, 0, 12, 43, 145'225'000), at(1677, 9, 21, 0, 0, 0)},
      {at(1677, 9, 21, 0, 12, 43, 145'224'192), at(1677, 9, 21, 0, 0, 0)},
      {at(2262, 4, 11, 23, 47, 16, 854'775'000), at(2262, 4, 11, 0, 0, 0)},
      {at(2262, 4, 11, 23, 47, 16, 854'775'807), at(2262, 4, 11, 0, 0, 0)},
      // The first and last instants of the years whose every instant has a count.
      {at(1678, 1, 1, 0, 0, 0), at(1678, 1, 1, 0, 0, 0)},
      {at(1677, 12, 31, 23, 59, 59, 999'999'999), at(1677, 12, 31, 0, 0, 0)},
      {at(2261, 12, 31, 23, 59, 59, 999'999'999), at(2261, 12, 31, 0, 0, 0)},
      {at(2262, 1, 1, 0, 0, 0, 1), at(2262, 1, 1, 0, 0, 0)},
      // A leap second counts as the first second of the next day, except
      // one that lands exactly on the day boundary: it comes back unchanged.
      {at(2016, 12, 31, 23, 59, 59, 1'500'000'000), at(2017, 1, 1, 0, 0, 0)},
      {at(2016, 12, 31, 23, 59, 59, 1'000'000'000), at(2016, 12, 31, 23, 59, 59, 1'000'000'000)},
      {at(2016, 12, 31, 12, 0, 59, 1'000'000'000), at(2016, 12, 31, 0, 0, 0)},
  };
  for (const Case& c : kCases) {
    const std::optional<UtcDateTime> got = truncate_to_day(c.value);
    // The unary plus promotes month and day to int, so a byte-sized type prints as a number and
    // not as a character.
    ASSERT_TRUE(got.has_value()) << c.value.year << '-' << +c.value.month << '-' << +c.value.day;
    EXPECT_EQ(*got, c.want) << c.value.year << '-' << +c.value.month << '-' << +c.value.day;
  }
  const UtcDateTime kOutside[] = {
      at(1677, 9, 21, 0, 12, 43, 145'224'000),
      at(1677, 9, 20, 12, 0, 0),
      at(2262, 4, 11, 23, 47, 16, 854'776'000),
      at(2262, 4, 12, 0, 0, 0),
      at(1, 1, 1, 0, 0, 0),
      at(9999, 12, 31, 23, 59, 59),
  };
  for (const UtcDateTime& v : kOutside) EXPECT_FALSE(truncate_to_day(v).has_value()) << v.year;
}

TEST(Clock, ReadingAndItsConversions) {
  const ClockReading now = read_realtime_clock();
  EXPECT_EQ(now.error, 0);
  EXPECT_GT(now.seconds, 1'704'067'200);  // after 2024-01-01
  EXPECT_GE(now.nanos, 0);
  EXPECT_LT(now.nanos, 1'000'000'000);
  // One reading goes through both routes, so time passing between two reads cannot make them
  // differ. The route through milliseconds may lose only what is below a millisecond: 123'456'789
  // ns becomes 123'000'000.
  const std::optional<UtcDateTime> t = from_clock_reading(now);
  const std::optional<std::int64_t> millis = to_unix_millis(now);
  ASSERT_TRUE(t.has_value() && millis.has_value());
  const std::optional<UtcDateTime> ms = from_unix_millis(*millis);
  ASSERT_TRUE(ms.has_value());
  EXPECT_EQ(ms->day_number(), t->day_number());
  EXPECT_EQ(ms->second_of_day(), t->second_of_day());
  EXPECT_EQ(ms->nanos, t->nanos / 1'000'000 * 1'000'000);

  // Milliseconds floor and do not round. As nanoseconds count forward from the second, {-1,
  // 999'999'999} is one nanosecond before the epoch and gives -1000 + 999 = -1.
  EXPECT_EQ(to_unix_millis({1, 999'999'999, 0}), 1999);
  EXPECT_EQ(to_unix_millis({-2, 500'000'000, 0}), -1500);
  EXPECT_EQ(to_unix_millis({-1, 999'999'999, 0}), -1);
  EXPECT_EQ(from_clock_reading({-1, 5, 0}), at(1969, 12, 31, 23, 59, 59, 5));
  EXPECT_EQ(from_clock_reading({1'483'228'799, 999'999'999, 0}), at(2016, 12, 31, 23, 59, 59, 999'999'999));
}

TEST(Clock, ReadingsOutsideTheCalendarOrTheMillisecondCount) {
  // Both divisions give the second wanted: the lower limit is a midnight and divides evenly, and
  // the upper one is positive, so truncation drops its 999 ms.
  constexpr std::int64_t kMinSeconds = kMinUnixMillis / 1000, kMaxSeconds = kMaxUnixMillis / 1000;
  EXPECT_EQ(from_clock_reading({kMinSeconds, 0, 0}), at(kMinYear - 1, 12, 31, 0, 0, 0));
  EXPECT_EQ(from_clock_reading({kMaxSeconds, 999'999'999, 0}), at(kMaxYear, 12, 31, 23, 59, 59, 999'999'999));
  // A reading's nanoseconds must lie in 0 to 999'999'999. Unlike a UnixTime, it cannot carry a
  // leap second.
  for (const ClockReading r : {ClockReading{kMinSeconds - 1, 999'999'999, 0}, ClockReading{kMaxSeconds + 1, 0, 0},
                               ClockReading{kI64Min, 0, 0}, ClockReading{kI64Max, 0, 0}, ClockReading{0, -1, 0},
                               ClockReading{0, 1'000'000'000, 0}}) {
    EXPECT_FALSE(from_clock_reading(r).has_value()) << r.seconds << " " << r.nanos;
  }
  constexpr std::int64_t kMaxMillisSeconds = kI64Max / 1000;  // 9223372036854775.807 s
  EXPECT_EQ(to_unix_millis({kMaxMillisSeconds, 807'999'999, 0}), kI64Max);
  // Here too the seconds times 1000 fall below int64, and only adding the 192 ms brings the sum
  // back to kI64Min. These seconds lie far outside the calendar, so to_unix_millis accepts
  // readings that from_clock_reading refuses.
  EXPECT_EQ(to_unix_millis({-kMaxMillisSeconds - 1, 192'000'000, 0}), kI64Min);
  for (const ClockReading r : {ClockReading{kMaxMillisSeconds, 808'000'000, 0}, ClockReading{kMaxMillisSeconds + 1, 0, 0},
                               ClockReading{-kMaxMillisSeconds - 1, 191'999'999, 0}, ClockReading{kI64Min, 0, 0},
                               ClockReading{0, -1, 0}, ClockReading{0, 1'000'000'000, 0}}) {
    EXPECT_FALSE(to_unix_millis(r).has_value()) << r.seconds << " " << r.nanos;
  }
}

TEST(UnixTime, ValidExactlyInsideTheCalendarWithLeapSecondsAtSecond59) {
  struct Case {
    std::int64_t seconds;
    std::uint32_t nanos;
    bool valid;
  };
  // Nanoseconds from 1'000'000'000 to 1'999'999'999 are valid only in second 59 of a minute. For
  // -1 that takes a floored remainder, since -1 % 60 is -1 in C++.
  const Case kCases[] = {
      {0, 0, true},
      {-1, 999'999'999, true},
      {kMinUnixSeconds, 0, true},
      {kMinUnixSeconds - 1, 999'999'999, false},
      {kMaxUnixSeconds, 1'999'999'999, true},  // 262142-12-31T23:59:60.999999999
      {kMaxUnixSeconds + 1, 0, false},
      {kI64Min, 0, false},
      {kI64Max, 0, false},
      {59, 1'000'000'000, true},
      {-1, 1'000'000'000, true},  // 1969-12-31T23:59:59 is second 59
      {58, 1'000'000'000, false},
      {60, 1'999'999'999, false},
      {59, 2'000'000'000, false},
      {0, 4'294'967'295u, false},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(is_valid(UnixTime{c.seconds, c.nanos}), c.valid) << c.seconds << " s " << c.nanos << " ns";
    // from_unix_time must accept exactly the values is_valid accepts, so a change to one needs the
    // same change in the other.
    EXPECT_EQ(from_unix_time({c.seconds, c.nanos}).has_value(), c.valid) << c.seconds;
  }
  // The rows above are relative to these constants and would move with them; the literal values
  // pin the constants themselves at compile time.
  static_assert(kMinUnixSeconds == -8'334'601'228'800 && kMaxUnixSeconds == 8'210'266'876'799);
}

// The hours a record keeps beside a date-time's fields: every hour of the
// 24-bit range but 0 comes back, every other hour is kept as 0 (none).
TEST(KeptHours, EveryHourOfTheRangeAndBeyond) {
  std::int64_t failures = 0;
  for (std::int64_t h = kMinKeptHour - 3; h <= kMaxKeptHour + 3; ++h) {
    const std::uint32_t bits = to_hour24(h);
    const bool inside = h >= kMinKeptHour && h <= kMaxKeptHour;
    // The width is tested first, so from_hour24 is only handed values that fit in 24 bits.
    const bool ok = bits < (1u << 24) && from_hour24(bits) == (inside ? h : 0);
    // Only failures reach a gtest macro in this very long loop, and the tenth ends the test,
    // skipping the checks below.
    if (!ok) [[unlikely]] {
      ADD_FAILURE() << "hour " << h << ": bits " << bits;
      if (++failures == 10) return;
    }
  }
  // The outermost hours of the calendar are themselves beyond the kept range, so a valid date-time
  // can have an hour that is kept as 0.
  for (const std::int64_t h : {(kMinDay - 1) * 24, kMaxDay * 24 + 23, kI64Min / 2, kI64Max / 2}) {
    EXPECT_EQ(to_hour24(h), 0u) << h;
  }
}

TEST(UnixTime, RoundTripsThroughTheCalendar) {
  for (std::int64_t s : {kMinUnixSeconds, std::int64_t{-86'401}, std::int64_t{-1}, std::int64_t{0},
                         std::int64_t{1'483'228'799}, std::int64_t{253'402'300'799}, kMaxUnixSeconds}) {
    const auto d = from_unix_time({s, 5});
    ASSERT_TRUE(d.has_value()) << s;
    const UnixTime back = to_unix_time(*d);
    EXPECT_EQ(back.seconds, s);
    EXPECT_EQ(back.nanos, 5u);
  }
  // Fixed answers are needed beside the round trip, which would also pass if both directions
  // shared the same error.
  EXPECT_EQ(from_unix_time({-1, 0}), at(1969, 12, 31, 23, 59, 59));
  EXPECT_EQ(from_unix_time({1'483'228'799, 1'500'000'000}), at(2016, 12, 31, 23, 59, 59, 1'500'000'000));
}

}  // namespace
}  // namespace moxen::core
