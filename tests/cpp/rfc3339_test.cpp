#include "core/rfc3339.hpp"

#include <cstdio>
#include <random>

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/timestamp.hpp"
#include "printers.hpp"

namespace moxen::core {
namespace {

// Added to the nanos of second 59, this marks a leap second: 23:59:60.5 is kept as second 59 with
// 1,500,000,000 nanos.
constexpr std::uint32_t kLeap = 1'000'000'000;

// Parses from a heap block of exactly the text's size, so that a read past
// the end is caught by the address sanitizer; and checks that the step-by-step
// reader, which the inline word-at-a-time path leaves the unusual texts to,
// gives the same answer on its own.
ParseResult parse_exact(std::string_view text) {
  const std::vector<char> block(text.begin(), text.end());
  const std::string_view exact{block.data(), block.size()};
  const ParseResult r = parse_rfc3339(exact);
  const ParseResult stepwise = parse_rfc3339_stepwise(exact);
  // The readers must agree on the exact error, not just on failing. Values are compared only when
  // both succeed, so what a failed parse leaves in value is not tested.
  EXPECT_EQ(r.error, stepwise.error) << '"' << text << '"';
  if (r.error == ParseError::None && stepwise.error == ParseError::None) {
    EXPECT_EQ(r.value, stepwise.value) << '"' << text << '"';
  }
  return r;
}

struct Good {
  const char* text;
  UtcDateTime want;
};

TEST(ParseRfc3339, AcceptedTexts) {
  // The wanted value is in UTC, so the offset is subtracted: 03:04 at -05:30 is 08:34, and 03:04
  // at +23:59 is 03:05 the day before. Digits after the ninth are cut, not rounded: .9999999999
  // gives 999,999,999 nanos and does not carry into the seconds.
  const Good kCases[] = {
      {"2024-01-02T03:04:05Z", at(2024, 1, 2, 3, 4, 5)},
      {"2024-01-02t03:04:05z", at(2024, 1, 2, 3, 4, 5)},
      {"2024-01-02 03:04:05+00:00", at(2024, 1, 2, 3, 4, 5)},
      {"2024-01-02T03:04:05-00:00", at(2024, 1, 2, 3, 4, 5)},
      // The offset moves the date back a day and is then gone.
      {"2024-01-02 03:04:05+08:00", at(2024, 1, 1, 19, 4, 5)},
      {"2024-01-02T03:04:05.123456789-05:30", at(2024, 1, 2, 8, 34, 5, 123'456'789)},
      {"2024-01-02T03:04:05.1234567891234Z", at(2024, 1, 2, 3, 4, 5, 123'456'789)},
      {"2024-01-02T03:04:05.9999999999Z", at(2024, 1, 2, 3, 4, 5, 999'999'999)},
      {"2024-01-02T03:04:05.5Z", at(2024, 1, 2, 3, 4, 5, 500'000'000)},
      {"2024-01-02T03:04:05.000001Z", at(2024, 1, 2, 3, 4, 5, 1'000)},
      {"2024-01-02T03:04:05.0Z", at(2024, 1, 2, 3, 4, 5)},
      {"2024-01-02T03:04:05-01:00", at(2024, 1, 2, 4, 4, 5)},
      {"2024-01-02T03:04:05\xE2\x88\x92" "01:00", at(2024, 1, 2, 4, 4, 5)},
      {"2024-01-02T03:04:05+23:59", at(2024, 1, 1, 3, 5, 5)},
      {"2024-01-02T03:04:05-23:59", at(2024, 1, 3, 3, 3, 5)},
      // The offset's word overlaps the digits before it, which it leaves to the fraction.
      {"2024-01-02T03:04:05.9+09:59", at(2024, 1, 1, 17, 5, 5, 900'000'000)},
      {"2024-01-02T03:04:05.12-00:01", at(2024, 1, 2, 3, 5, 5, 120'000'000)},
  };
  for (const Good& c : kCases) {
    const ParseResult r = parse_exact(c.text);
    EXPECT_EQ(r.error, ParseError::None) << c.text;
    EXPECT_EQ(r.value, c.want) << c.text;
  }
}

TEST(ParseRfc3339, OffsetCrossesMonthsYearsAndTheSupportedYears) {
  // Each pair of February rows differs only in the year, so a carry that ignored leap years would
  // fail one of them. The last minute of April and the turn of the year test the same carry on
  // other month lengths.
  const Good kCases[] = {
      {"2024-02-29T23:30:00-01:00", at(2024, 3, 1, 0, 30, 0)},
      {"2023-02-28T23:30:00-01:00", at(2023, 3, 1, 0, 30, 0)},
      {"2024-03-01T00:30:00+01:00", at(2024, 2, 29, 23, 30, 0)},
      {"2023-03-01T00:30:00+01:00", at(2023, 2, 28, 23, 30, 0)},
      {"2024-05-01T00:00:00+00:01", at(2024, 4, 30, 23, 59, 0)},
      {"2023-12-31T23:00:00-01:00", at(2024, 1, 1, 0, 0, 0)},
      {"2024-01-01T00:59:59+01:00", at(2023, 12, 31, 23, 59, 59)},
      {"2024-01-01T01:00:00+01:00", at(2024, 1, 1, 0, 0, 0)},
      // Year 0 is read; the offset may reach year -1 or year 10000.
      {"0000-01-01T00:00:00Z", at(0, 1, 1, 0, 0, 0)},
      {"0000-02-29T12:00:00Z", at(0, 2, 29, 12, 0, 0)},
      {"0000-01-01T00:00:00+00:01", at(-1, 12, 31, 23, 59, 0)},
      {"9999-12-31T23:00:00-01:00", at(10000, 1, 1, 0, 0, 0)},
      {"9999-12-31T23:59:59.999999999Z", at(9999, 12, 31, 23, 59, 59, 999'999'999)},
  };
  for (const Good& c : kCases) {
    const ParseResult r = parse_exact(c.text);
    EXPECT_EQ(r.error, ParseError::None) << c.text;
    EXPECT_EQ(r.value, c.want) << c.text;
  }
}

// The offset applied by the reader against the calendar's own route: the
// local time as seconds, minus the offset, back to fields. Every day of a
// leap year and of the years next to it, and the first and last days read,
// at the times nearest midnight and noon, for offsets of every size and
// both signs (every minute 7 apart, both ends included).
TEST(ParseRfc3339, OffsetAgreesWithTheCalendarOnEveryDay) {
  std::vector<std::int64_t> days;
  for (std::int64_t z = days_from_civil(2023, 1, 1); z <= days_from_civil(2025, 12, 31); ++z) days.push_back(z);
  for (const std::int64_t z : {days_from_civil(0, 1, 1), days_from_civil(0, 1, 2), days_from_civil(9999, 12, 30),
                               days_from_civil(9999, 12, 31)}) {
    days.push_back(z);
  }
  std::vector<std::int32_t> offsets;
  for (std::int32_t o = -(23 * 60 + 59); o <= 23 * 60 + 59; o += 7) offsets.push_back(o);
  offsets.push_back(23 * 60 + 59);
  int failures = 0;
  for (const std::int64_t z : days) {
    const CivilDate d = civil_from_days(z);
    for (const std::uint32_t minute_of_day : {0u, 1u, 719u, 720u, 1438u, 1439u}) {
      for (const std::int32_t offset : offsets) {
        const unsigned magnitude = static_cast<unsigned>(offset < 0 ? -offset : offset);
        char text[96];  // room for any value of the fields, as the compiler counts them
        std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02u:%02u:30.5%c%02u:%02u", d.year, unsigned{d.month},
                      unsigned{d.day}, minute_of_day / 60, minute_of_day % 60, offset < 0 ? '-' : '+', magnitude / 60,
                      magnitude % 60);
        const std::int64_t seconds = z * kSecondsPerDay + minute_of_day * 60 + 30 - std::int64_t{offset} * 60;
        const UtcDateTime want = from_valid_unix_time({seconds, 500'000'000});
        const ParseResult r = parse_exact(text);
        if (r.error != ParseError::None || !(r.value == want)) [[unlikely]] {
          ADD_FAILURE() << text;
          if (++failures == 10) return;
        }
      }
    }
  }
}

// The word-at-a-time reader against the step-by-step one (parse_exact
// compares them) on texts made the way a feed makes them, each field drawn
// near the edges of its range and sometimes past them, every fraction
// length from none to twelve digits, "Z", "z" and offsets of both signs,
// and then about half of them changed: a byte replaced, the text cut, or a
// byte added at its end or inside it ("...05&Z", another byte where a
// point goes, once slipped through). Every accepted text is checked against the calendar
// route: the local time as seconds, minus the offset, back to fields.
TEST(ParseRfc3339, WordReaderAgreesWithStepwiseOnFeedLikeTexts) {
  std::mt19937_64 rng(20240102);
  const auto pick = [&](std::uint64_t n) { return static_cast<unsigned>(rng() % n); };
  // A value from a few near each end of [lo, hi] (and one past), or any.
  const auto field = [&](unsigned lo, unsigned hi) {
    switch (pick(4)) {
      case 0: return lo + pick(3) - (lo > 0 && pick(4) == 0 ? 1 : 0);
      case 1: return hi - pick(3) + (pick(4) == 0 ? 1 : 0);
      default: return lo + pick(hi - lo + 1);
    }
  };
  const char* const kZones[] = {"Z", "z", "+", "-"};
  int failures = 0;
  for (int i = 0; i < 300'000 && failures < 10; ++i) {
    const unsigned year = pick(3) == 0 ? field(0, 9999) : 1996 + pick(12), month = field(1, 12), day = field(1, 31);
    const unsigned hour = field(0, 23), minute = field(0, 59), second = field(0, 60);
    std::string text(96, '\0');
    text.resize(static_cast<std::size_t>(std::snprintf(text.data(), text.size(), "%04u-%02u-%02uT%02u:%02u:%02u",
                                                       year % 10000, month % 100, day % 100, hour % 100,
                                                       minute % 100, second % 100)));
    const unsigned digits = pick(3) == 0 ? pick(13) : pick(3) * 3;
    if (digits > 0) text += '.';
    for (unsigned k = 0; k < digits; ++k) text += static_cast<char>('0' + pick(10));
    const char* zone = kZones[pick(4)];
    text += zone;
    std::int64_t offset = 0;
    if (zone[0] == '+' || zone[0] == '-') {
      const unsigned oh = field(0, 23), om = field(0, 59);
      char hm[16];
      std::snprintf(hm, sizeof hm, "%02u:%02u", oh % 100, om % 100);
      text += hm;
      offset = (zone[0] == '-' ? -1 : 1) * std::int64_t{oh * 60 + om};
    }
    switch (pick(9)) {
      case 0: text[pick(text.size())] = static_cast<char>(pick(256)); break;
      case 1: text[pick(text.size())] = "0123456789+-.:TZz "[pick(18)]; break;
      case 2: text.resize(pick(text.size())); break;
      case 3: text += "0Z:+."[pick(5)]; break;
      case 4: text.insert(pick(text.size() + 1), 1, "09+-.:&/Zz "[pick(11)]); break;
      default: break;
    }
    const ParseResult r = parse_exact(text);
    if (r.error != ParseError::None) continue;
    // An accepted text has its fields where they were written, the changed
    // byte included.
    const auto num = [&](std::size_t at, std::size_t width) {
      unsigned v = 0;
      for (std::size_t k = 0; k < width; ++k) v = v * 10 + static_cast<unsigned>(text[at + k] - '0');
      return v;
    };
    const unsigned s = num(17, 2);
    std::int64_t local = days_from_civil(static_cast<std::int32_t>(num(0, 4)), num(5, 2), num(8, 2)) * kSecondsPerDay +
                         num(11, 2) * 3600 + num(14, 2) * 60 + (s == 60 ? 59 : s);
    const char last = text.back();
    if (last != 'Z' && last != 'z') {
      const std::size_t n = text.size();
      offset = std::int64_t{num(n - 5, 2)} * 60 + num(n - 2, 2);
      if (text[n - 6] == '-' || static_cast<unsigned char>(text[n - 6]) == 0x92) offset = -offset;
    } else {
      offset = 0;
    }
    const UtcDateTime want = from_valid_unix_time({local - offset * 60, r.value.nanos});
    if (!(r.value == want)) [[unlikely]] {
      ADD_FAILURE() << '"' << text << '"';
      ++failures;
    }
  }
}

// The word-at-a-time reader takes the usual texts itself (a text it leaves
// to the step-by-step reader still parses, only slower): every fraction
// length it reads, both zones, offsets that move the date across a month
// and a year or not at all; and the texts it leaves, with the value the
// step-by-step reader gives them.
TEST(ParseRfc3339, WordReaderTakesTheUsualTexts) {
  const auto word = [](std::string_view text, UtcDateTime& value) {
    const std::vector<char> block(text.begin(), text.end());
    return rfc3339_swar::read_usual({block.data(), block.size()}, value);
  };
  const char* const kFractions[] = {"", ".1", ".12", ".123", ".1234", ".12345", ".123456", ".1234567"};
  const char* const kZones[] = {"Z", "z", "+00:00", "-00:00", "+08:00", "-05:30", "+23:59", "-23:59", "+05:45"};
  const char* const kLocal[] = {"2024-01-01T00:00:00", "2023-12-31T23:59:59", "2024-02-28T12:30:59",
                                "2023-02-28T23:45:00", "0001-01-01T23:59:00", "9999-12-31T00:01:02",
                                "2024-06-30 07:59:00", "2024-07-31t16:00:00"};
  for (const char* local : kLocal) {
    for (const char* fraction : kFractions) {
      for (const char* zone : kZones) {
        const std::string text = std::string(local) + fraction + zone;
        UtcDateTime value;
        const bool taken = word(text, value);
        const ParseResult stepwise = parse_rfc3339_stepwise(text);
        ASSERT_EQ(stepwise.error, ParseError::None) << text;
        EXPECT_TRUE(taken) << text;
        if (taken) {
          EXPECT_EQ(value, stepwise.value) << text;
        }
      }
    }
  }
  const Good kLeft[] = {
      {"2016-12-31T23:59:60Z", at(2016, 12, 31, 23, 59, 59, kLeap)},
      {"2016-12-31T23:59:60+01:00", at(2016, 12, 31, 22, 59, 59, kLeap)},
      {"2024-02-29T12:00:00Z", at(2024, 2, 29, 12, 0, 0)},
      {"2024-02-29T23:00:00-01:00", at(2024, 3, 1, 0, 0, 0)},
      {"2024-01-02T03:04:05.12345678Z", at(2024, 1, 2, 3, 4, 5, 123'456'780)},
      {"2024-01-02T03:04:05\xE2\x88\x92" "01:00", at(2024, 1, 2, 4, 4, 5)},
  };
  for (const Good& c : kLeft) {
    UtcDateTime value;
    EXPECT_FALSE(word(c.text, value)) << c.text;
    const ParseResult r = parse_exact(c.text);
    EXPECT_EQ(r.error, ParseError::None) << c.text;
    EXPECT_EQ(r.value, c.want) << c.text;
  }
}

TEST(ParseRfc3339, LeapSecondIsSecond59WithAnExtraSecondOfNanos) {
  // Second 60 is accepted in any minute, not just at the end of a UTC day: 12:34:60.5 becomes
  // 12:34:59 with 1,500,000,000 nanos. The offset then moves only the date, hour and minute, and
  // the extra second of nanos stays as it is.
  const Good kCases[] = {
      {"2016-12-31T23:59:60Z", at(2016, 12, 31, 23, 59, 59, kLeap)},
      {"2024-05-05T12:34:60.5Z", at(2024, 5, 5, 12, 34, 59, kLeap + 500'000'000)},
      {"2024-01-02T03:04:60.999999999Z", at(2024, 1, 2, 3, 4, 59, 1'999'999'999)},
      // The offset is applied after the leap second has become second 59.
      {"2016-12-31T23:59:60+01:00", at(2016, 12, 31, 22, 59, 59, kLeap)},
      {"2016-12-31T23:59:60-01:00", at(2017, 1, 1, 0, 59, 59, kLeap)},
      {"2017-01-01T00:59:60+01:00", at(2016, 12, 31, 23, 59, 59, kLeap)},
  };
  for (const Good& c : kCases) {
    const ParseResult r = parse_exact(c.text);
    EXPECT_EQ(r.error, ParseError::None) << c.text;
    EXPECT_EQ(r.value, c.want) << c.text;
    EXPECT_TRUE(r.value.is_leap_second()) << c.text;
  }
}

struct Bad {
  const char* text;
  ParseError want;
};

// Takes a half-open range, so last is never read. A mismatch doesn't stop the loop, and each
// message quotes the text, so one run shows every wrong row.
void expect_errors(const Bad* first, const Bad* last) {
  for (; first != last; ++first) {
    EXPECT_EQ(parse_exact(first->text).error, first->want) << '"' << first->text << '"';
  }
}

constexpr ParseError kRange = ParseError::OutOfRange;
constexpr ParseError kInvalid = ParseError::Invalid;
constexpr ParseError kShort = ParseError::TooShort;
constexpr ParseError kTrailing = ParseError::Trailing;

// Each field in turn: cut short before or inside it, a wrong byte in it, and
// a value outside its range, which is reported before anything to its right.
TEST(ParseRfc3339, ErrorsAtEachFieldOfTheDate) {
  // The first problem from the left decides. "202x" is invalid, not too short, because the bad
  // byte comes before the end; "2024-13" is out of range although the text also stops there;
  // "2024-1" is too short because a month needs both digits before its range can be judged. The
  // day is held only to 1 to 31 at this point.
  const Bad kCases[] = {
      {"", kShort},
      {"202", kShort},
      {"2O24-01-02T03:04:05Z", kInvalid},
      {"202x", kInvalid},
      {" 2024-01-02T03:04:05Z", kInvalid},
      {"+2024-01-02T03:04:05Z", kInvalid},
      {"2024", kShort},
      {"2024/01-02T03:04:05Z", kInvalid},
      {"2024-", kShort},
      {"2024-1", kShort},
      {"2024-1-02T03:04:05Z", kInvalid},
      {"2024-00-01T00:00:00Z", kRange},
      {"2024-13-01T00:00:00Z", kRange},
      {"2024-13", kRange},
      {"2024-13-45T99:99:99Z", kRange},
      {"2024-01", kShort},
      {"2024-01/02T03:04:05Z", kInvalid},
      {"2024-01-", kShort},
      {"2024-01-2", kShort},
      {"2024-01-2T03:04:05Z", kInvalid},
      {"2024-01-00T00:00:00Z", kRange},
      {"2024-01-32T00:00:00Z", kRange},
      {"2024-01-32", kRange},
      {"2024-01-02", kShort},
      {"2024-01-02X03:04:05Z", kInvalid},
      {"2024-01-02_03:04:05Z", kInvalid},
  };
  expect_errors(std::begin(kCases), std::end(kCases));
}

TEST(ParseRfc3339, ErrorsAtEachFieldOfTheTime) {
  // Seconds can't be left out: in "03:04Z" the Z stands where a colon is required, so it is
  // invalid. A point needs at least one digit after it, and a fraction still needs an offset,
  // which is why "05.123" is too short. Second 60 is in range for leap seconds, so 61 is the first
  // value refused.
  const Bad kCases[] = {
      {"2024-01-02T", kShort},
      {"2024-01-02T0", kShort},
      {"2024-01-02T0a:04:05Z", kInvalid},
      {"2024-01-02T24:00:00Z", kRange},
      {"2024-01-02T24", kRange},
      {"2024-01-02T03", kShort},
      {"2024-01-02T03-04:05Z", kInvalid},
      {"2024-01-02T03:", kShort},
      {"2024-01-02T03:4", kShort},
      {"2024-01-02T03:4x:05Z", kInvalid},
      {"2024-01-02T03:60:00Z", kRange},
      {"2024-01-02T03:60", kRange},
      {"2024-01-02T03:04", kShort},
      {"2024-01-02T03:04Z", kInvalid},
      {"2024-01-02T03:04:", kShort},
      {"2024-01-02T03:04:5", kShort},
      {"2024-01-02T03:04:5xZ", kInvalid},
      {"2024-01-02T00:00:61Z", kRange},
      {"2024-01-02T00:00:99", kRange},
      {"2024-01-02T03:04:05.", kShort},
      {"2024-01-02T03:04:05.Z", kInvalid},
      {"2024-01-02T03:04:05.x", kInvalid},
      {"2024-01-02T03:04:05.123", kShort},
      {"2024-01-02T03:04:05.1234567891", kShort},
      {"2024-01-02T03:04:05.12x", kInvalid},
  };
  expect_errors(std::begin(kCases), std::end(kCases));
}

TEST(ParseRfc3339, ErrorsInTheOffset) {
  // An offset is required, with both fields of two digits and a colon between them, so "+0800" is
  // invalid. Minutes are judged only when complete: "+08:6" is too short, "+08:6x" is invalid and
  // "+08:60" is out of range. The 0xFF row guards the digit test against bytes above ASCII.
  const Bad kCases[] = {
      {"2024-01-02T03:04:05", kShort},
      {"2024-01-02T03:04:05 ", kInvalid},
      {"2024-01-02T03:04:05X", kInvalid},
      {"2024-01-02T03:04:05UTC", kInvalid},
      {"2024-01-02T03:04:05+", kShort},
      {"2024-01-02T03:04:05+0", kShort},
      {"2024-01-02T03:04:05+x0:00", kInvalid},
      {"2024-01-02T03:04:05+0x:00", kInvalid},
      {"2024-01-02T03:04:05*08:00", kInvalid},
      {"2024-01-02T03:04:05+08;00", kInvalid},
      {"2024-01-02T03:04:05+08:0\xFF", kInvalid},
      {"2024-01-02T03:04:05+08", kShort},
      {"2024-01-02T03:04:05+0800", kInvalid},
      {"2024-01-02T03:04:05+08:", kShort},
      {"2024-01-02T03:04:05+08:0", kShort},
      {"2024-01-02T03:04:05+08:6", kShort},
      {"2024-01-02T03:04:05+08:60", kRange},
      {"2024-01-02T03:04:05+08:99", kRange},
      {"2024-01-02T03:04:05+08:6x", kInvalid},
      {"2024-01-02T03:04:05+08:x0", kInvalid},
      {"2024-01-02T03:04:05+08:0x", kInvalid},
      {"2024-01-02T03:04:05+08:-1", kInvalid},
      // More than 23:59, checked before any trailing text.
      {"2024-01-02T03:04:05+24:00", kRange},
      {"2024-01-02T03:04:05-24:00", kRange},
      {"2024-01-02T03:04:05+99:59", kRange},
      {"2024-01-02T03:04:05+24:00x", kRange},
      // ... but only once the minutes are read: a cut or damaged offset
      // says so whatever its hours.
      {"2024-01-02T03:04:05+24:0", kShort},
      {"2024-01-02T03:04:05+24:x0", kInvalid},
      {"2024-01-02T03:04:05-99:", kShort},
      {"2024-01-02T03:04:05+24-00", kInvalid},
  };
  expect_errors(std::begin(kCases), std::end(kCases));
}

TEST(ParseRfc3339, TrailingTextAndTheCalendarCheckComeLast) {
  // The first two February rows show the order: 30 February followed by an x reports the x, and
  // without it the date. In "+08:000" the minutes take two digits, and the third is left over as
  // trailing text.
  const Bad kCases[] = {
      {"2024-01-02T03:04:05Z ", kTrailing},
      {"2024-01-02T03:04:05ZZ", kTrailing},
      {"2024-01-02T03:04:05+08:00:00", kTrailing},
      {"2024-01-02T03:04:05+08:000", kTrailing},
      {"2024-02-30T00:00:00Zx", kTrailing},
      {"2024-02-30T00:00:00Z", kRange},
      {"2023-02-29T00:00:00Z", kRange},
      {"2100-02-29T00:00:00Z", kRange},
      {"2024-04-31T00:00:00Z", kRange},
      {"2024-06-31T00:00:00Z", kRange},
      {"2024-09-31T00:00:00Z", kRange},
      {"2024-11-31T00:00:00Z", kRange},
      // The date is checked before the offset could have moved it.
      {"2023-02-29T23:00:00-01:00", kRange},
  };
  expect_errors(std::begin(kCases), std::end(kCases));
  // 2000 is divisible by 400, so this 29 February exists, unlike the one in 2100 above.
  EXPECT_EQ(parse_exact("2000-02-29T00:00:00Z").error, ParseError::None);
}

// Every byte value at every place of "YYYY-MM-DDThh:mm:ss": a digit place
// takes exactly the ten digits (then the ranges decide), a literal place
// exactly its character.
TEST(ParseRfc3339, EveryByteAtEveryPlaceOfTheDateAndTime) {
  const std::string base = "2024-01-02T03:04:05Z";
  // The 19 places stop before the final Z, which stays intact, so the text always has a complete
  // offset.
  for (std::size_t i = 0; i < 19; ++i) {
    for (int b = 0; b < 256; ++b) {
      std::string text = base;
      text[i] = static_cast<char>(b);
      const ParseResult r = parse_exact(text);
      const bool is_digit = b >= '0' && b <= '9';
      const char literal = base[i];
      if (literal == '-' || literal == ':') {
        EXPECT_EQ(r.error, b == literal ? ParseError::None : kInvalid) << text;
      } else if (literal == 'T') {
        EXPECT_EQ(r.error, b == 'T' || b == 't' || b == ' ' ? ParseError::None : kInvalid) << text;
      } else if (!is_digit) {
        EXPECT_EQ(r.error, kInvalid) << text;
      } else {
        // Reads the two digits starting at a position; the year is two such pairs, 20 * 100 + 24 =
        // 2024. It is reached only when every digit place holds a digit, so the subtraction can't
        // go below zero.
        const auto num = [&](std::size_t at) { return unsigned((text[at] - '0') * 10 + (text[at + 1] - '0')); };
        const unsigned year = num(0) * 100 + num(2), mo = num(5), d = num(8), h = num(11), mi = num(14),
                       sec = num(17);
        // The order matters: the month is tested before days_in_month is called, so that function
        // is never given month 0 or 91. As one byte changes at a time, a 3 in the day's first
        // place gives 32 and is refused, while a 1 gives 12 and is accepted.
        const bool in_range = mo >= 1 && mo <= 12 && d >= 1 && d <= 31 && h <= 23 && mi <= 59 && sec <= 60 &&
                              d <= days_in_month(static_cast<std::int32_t>(year), mo);
        ASSERT_EQ(r.error, in_range ? ParseError::None : kRange) << text;
        if (in_range) {
          EXPECT_EQ(r.value, at(static_cast<std::int32_t>(year), mo, d, h, mi, sec == 60 ? 59 : sec,
                                sec == 60 ? kLeap : 0))
              << text;
        }
      }
    }
  }
}

// The fraction's digits end at the first byte that is not an ASCII digit,
// wherever it falls among the next eight bytes.
TEST(ParseRfc3339, EveryByteEndsOrContinuesTheFraction) {
  // i digits come first, then the tested byte, then a 5 and an offset. The tested byte thus moves
  // through places 2 to 9 of the fraction.
  for (std::size_t i = 1; i <= 8; ++i) {
    for (int b = 0; b < 256; ++b) {
      std::string text = "2024-01-02T03:04:05." + std::string("12345678").substr(0, i);
      text += static_cast<char>(b);
      text += "5+01:00";
      const ParseResult r = parse_exact(text);
      // The digits start at index 20, after the 19 characters of date and time and the point. With
      // i = 1 and the byte 7 the text holds .175, padded with zeros to 175000000 nanos. With i = 8
      // there are ten digits, and the final 5 must have no effect.
      if (b >= '0' && b <= '9') {
        // Nine digits or more: the tenth and later are skipped.
        std::string digits = text.substr(20, i + 2) + "000000000";
        ASSERT_EQ(r.error, ParseError::None) << text;
        EXPECT_EQ(r.value.nanos, std::stoul(digits.substr(0, 9))) << text;
      } else {
        // A Z completes the date-time, so the 5 after it is trailing text. A plus or minus starts
        // an offset, but the hour then reads as 5 and a plus sign, which is invalid like any other
        // byte here.
        EXPECT_EQ(r.error, b == 'Z' || b == 'z' ? kTrailing : kInvalid) << text;
      }
    }
  }
}

TEST(ParseRfc3339, FractionOfEachLength) {
  // Entry k is the value of the first k digits, so three digits give 123,000,000. Lengths from 9
  // up share the last entry, because later digits are dropped.
  constexpr std::uint32_t kNanos[] = {0,           100'000'000, 120'000'000, 123'000'000, 123'400'000,
                                      123'450'000, 123'456'000, 123'456'700, 123'456'780, 123'456'789};
  for (std::size_t k = 1; k <= 14; ++k) {
    const std::string digits = std::string("12345678901234").substr(0, k);
    // The offsets differ in length and first byte but all mean UTC, so the wanted value stays the
    // same while the bytes right after the fraction change.
    for (const char* offset : {"Z", "+00:00", "-00:00"}) {
      const std::string text = "2024-01-02T03:04:05." + digits + offset;
      const ParseResult r = parse_exact(text);
      ASSERT_EQ(r.error, ParseError::None) << text;
      EXPECT_EQ(r.value, at(2024, 1, 2, 3, 4, 5, kNanos[k < 9 ? k : 9])) << text;
    }
  }
}

// U+2212 is three bytes, read as one literal: cut inside it is too short, a
// wrong byte in it is invalid, and it is a sign only in the offset.
TEST(ParseRfc3339, MinusSignBytes) {
  // The literals are split after an escape because a hex escape takes in every hex digit that
  // follows: without the split, \x92 and 01 would be read as one number.
  const Bad kCases[] = {
      {"2024-01-02T03:04:05\xE2", kShort},
      {"2024-01-02T03:04:05\xE2\x88", kShort},
      {"2024-01-02T03:04:05\xE2\x88\x92", kShort},
      {"2024-01-02T03:04:05\xE2\x88\x92" "0", kShort},
      {"2024-01-02T03:04:05\xE2\x88\x92" "01", kShort},
      {"2024-01-02T03:04:05\xE2" "01:00", kInvalid},
      {"2024-01-02T03:04:05\xE2\x88" "01:00", kInvalid},
      {"2024-01-02T03:04:05\xE2\x88\x93" "01:00", kInvalid},
      {"2024-01-02T03:04:05\xE2\x89\x92" "01:00", kInvalid},
      {"2024-01-02T03:04:05\xE2\x88\x92\xE2\x88\x92" "01:00", kInvalid},
      {"2024-01-02T03:04:05\xE2\x88\x92" "24:00", kRange},
      {"2024-01-02T03:04:05\xE2\x88\x92" "01:00 ", kTrailing},
      {"2024\xE2\x88\x92" "01-02T03:04:05Z", kInvalid},
      {"\xE2\x88\x92" "2024-01-02T03:04:05Z", kInvalid},
  };
  expect_errors(std::begin(kCases), std::end(kCases));
}

// Every proper prefix of a complete text stops where more is required.
TEST(ParseRfc3339, EveryPrefixIsTooShort) {
  // Together these cover a plain text, a fraction longer than nine digits and the three-byte minus
  // sign, so cuts fall inside each of them.
  constexpr std::string_view kTexts[] = {
      "2024-01-02T03:04:05Z",
      "2024-01-02T03:04:05.123456789123+08:00",
      "2024-01-02 03:04:05\xE2\x88\x92" "01:30",
  };
  for (std::string_view text : kTexts) {
    // Stops the test if the full text fails, since its prefixes would then prove nothing.
    ASSERT_EQ(parse_exact(text).error, ParseError::None) << text;
    for (std::size_t n = 0; n < text.size(); ++n) {
      EXPECT_EQ(parse_exact(text.substr(0, n)).error, ParseError::TooShort) << text.substr(0, n);
    }
  }
}

// The string is built from the returned length, so no terminating zero is needed, and the longest
// text may fill the buffer completely.
std::string format(const UtcDateTime& t) {
  char out[kRfc3339MaxLength];
  const std::size_t n = format_rfc3339(t, out);
  return {out, n};
}

TEST(FormatRfc3339, FractionIsNoneMillisOrMicros) {
  struct Case {
    UtcDateTime value;
    const char* want;
  };
  // Nanos are first cut to whole microseconds; if those are whole milliseconds, three digits are
  // written, otherwise six. So 5,000,999 becomes .005, 100,000 becomes .000100 and 999 writes no
  // fraction at all. For a leap second the extra 1,000,000,000 goes into second 60, and only the
  // rest becomes the fraction.
  const Case kCases[] = {
      {at(2024, 1, 2, 3, 4, 5), "2024-01-02T03:04:05+00:00"},
      {at(2024, 1, 2, 3, 4, 5, 120'000'000), "2024-01-02T03:04:05.120+00:00"},
      {at(2024, 1, 2, 3, 4, 5, 123'456'000), "2024-01-02T03:04:05.123456+00:00"},
      {at(2024, 1, 2, 3, 4, 5, 1'000'000), "2024-01-02T03:04:05.001+00:00"},
      {at(2024, 1, 2, 3, 4, 5, 1'000), "2024-01-02T03:04:05.000001+00:00"},
      {at(2024, 1, 2, 3, 4, 5, 100'000), "2024-01-02T03:04:05.000100+00:00"},
      {at(2024, 1, 2, 3, 4, 5, 999'999'000), "2024-01-02T03:04:05.999999+00:00"},
      // Below a microsecond nothing is written.
      {at(2024, 1, 2, 3, 4, 5, 999), "2024-01-02T03:04:05+00:00"},
      {at(2024, 1, 2, 3, 4, 5, 5'000'999), "2024-01-02T03:04:05.005+00:00"},
      {at(2024, 1, 2, 3, 4, 5, 123'456'789), "2024-01-02T03:04:05.123456+00:00"},
      {at(5, 1, 1, 0, 0, 0), "0005-01-01T00:00:00+00:00"},
      {at(0, 1, 1, 0, 0, 0), "0000-01-01T00:00:00+00:00"},
      {at(1970, 10, 9, 10, 20, 30), "1970-10-09T10:20:30+00:00"},
      {at(9999, 12, 31, 23, 59, 59, 999'999'000), "9999-12-31T23:59:59.999999+00:00"},
      // A leap second is written as second 60.
      {at(2016, 12, 31, 23, 59, 59, kLeap), "2016-12-31T23:59:60+00:00"},
      {at(2024, 5, 5, 12, 34, 59, kLeap + 500'000'000), "2024-05-05T12:34:60.500+00:00"},
  };
  for (const Case& c : kCases) EXPECT_EQ(format(c.value), c.want) << c.want;
  // The longest form is 19 characters of date and time, 7 of fraction and 6 of offset, 32 in all.
  EXPECT_EQ(format(at(9999, 12, 31, 23, 59, 59, 999'999'000)).size(), kRfc3339MaxLength);
}

TEST(FormatRfc3339, FieldsInRangeAreThoseADatetimeHolds) {
  EXPECT_TRUE(rfc3339_fields_in_range(rfc3339_fields(at(1, 1, 1, 0, 0, 0))));
  EXPECT_TRUE(rfc3339_fields_in_range(rfc3339_fields(at(9999, 12, 31, 23, 59, 59, 999'999'000))));
  EXPECT_TRUE(rfc3339_fields_in_range(rfc3339_fields(at(2016, 12, 31, 23, 59, 59, kLeap))));
  const Rfc3339Fields good = rfc3339_fields(at(2024, 1, 2, 3, 4, 5));
  // Each field one past its range, and the highest byte it may hold.
  struct Case {
    unsigned at;
    std::uint64_t value;
  };
  const Case kCases[] = {{0, 0},  {0, 10'000}, {0, 0xFFFF}, {2, 0},  {2, 13}, {2, 0xFF}, {3, 0},  {3, 32},
                         {3, 0xFF}, {4, 24}, {4, 0xFF}, {5, 60}, {5, 0xFF}, {6, 61}, {6, 0xFF}};
  for (const Case& c : kCases) {
    const std::uint64_t mask = c.at == 0 ? 0xFFFF : std::uint64_t{0xFF} << (8 * c.at);
    const Rfc3339Fields bad{(good.word & ~mask) | c.value << (8 * c.at), 0};
    EXPECT_FALSE(rfc3339_fields_in_range(bad)) << "byte " << c.at << " = " << c.value;
  }
  EXPECT_TRUE(rfc3339_fields_in_range({good.word, 999'999}));
  EXPECT_FALSE(rfc3339_fields_in_range({good.word, 1'000'000}));
  EXPECT_FALSE(rfc3339_fields_in_range({good.word, 0xFF'FFFF}));
}

TEST(FormatRfc3339, ReadsBackAsTheSameValue) {
  // Every value is a whole number of microseconds, because the writer drops anything finer and
  // such a value would not come back equal. The leap second row goes out as 23:59:60.000001 and
  // must return as second 59.
  const UtcDateTime kValues[] = {
      at(2024, 1, 2, 3, 4, 5),           at(2024, 2, 29, 23, 59, 59, 999'999'000),
      at(1, 1, 1, 0, 0, 0, 1'000),       at(9999, 12, 31, 0, 0, 0, 120'000'000),
      at(2016, 12, 31, 23, 59, 59, kLeap + 1'000),
  };
  for (const UtcDateTime& v : kValues) {
    const std::string text = format(v);
    const ParseResult r = parse_exact(text);
    EXPECT_EQ(r.error, ParseError::None) << text;
    EXPECT_EQ(r.value, v) << text;
  }
}

}  // namespace
}  // namespace moxen::core
