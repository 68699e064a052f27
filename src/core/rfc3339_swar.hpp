// The usual RFC 3339 text read a machine word at a time (SIMD within a
// register): the parser's hot path, inline wherever a text is read, and the
// word-at-a-time readers that the step-by-step reader (rfc3339.cpp) shares.
//
// Included by rfc3339.hpp only.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "core/calendar.hpp"

namespace moxen::core::rfc3339_swar {

using Byte = unsigned char;

// The value of an ASCII digit, or a number above 9 for any other byte.
constexpr unsigned digit(Byte c) noexcept { return static_cast<unsigned>(c) - '0'; }

// Setting bit 0x20 folds 'T' onto 't' and leaves ' ' as it is.
constexpr bool is_date_time_separator(Byte c) noexcept { return (c | 0x20) == 't' || c == ' '; }
constexpr bool is_utc_designator(Byte c) noexcept { return (c | 0x20) == 'z'; }  // "Z" or "z"
static_assert([] {
  for (unsigned c = 0; c < 256; ++c) {
    const bool separator = c == 'T' || c == 't' || c == ' ', utc = c == 'Z' || c == 'z';
    if (is_date_time_separator(static_cast<Byte>(c)) != separator || is_utc_designator(static_cast<Byte>(c)) != utc) {
      return false;
    }
  }
  return true;
}());

// The local date and time as written, before the offset is applied.
struct Local {
  unsigned year, month, day, hour, minute, second;  // second in [0, 60]
};

static_assert(std::endian::native == std::endian::little, "byte lanes assume little endian");

// Eight bytes from p, the first in the lowest lane.
inline std::uint64_t load8(const Byte* p) noexcept {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

constexpr std::uint64_t kHighNibbles = 0xF0F0F0F0F0F0F0F0;

// What eight bytes must hold, lane by lane (the first byte in the lowest):
// `expect` holds '0' where a digit must be and the literal elsewhere;
// `slack` holds 0x06 for a digit lane, 0x0F for a literal lane and 0 for a
// lane that is not checked, which `mask` clears.
struct Pattern {
  std::uint64_t expect, slack, mask;
};

// The pattern of eight characters: 'd' a digit, '?' a lane not checked, any
// other character that literal.
consteval Pattern pattern(const char (&lanes)[9]) {
  Pattern out{0, 0, 0};
  for (unsigned i = 0; i < 8; ++i) {
    const auto c = static_cast<Byte>(lanes[i]);
    if (c == '?') continue;
    const unsigned shift = 8 * i;
    out.mask |= std::uint64_t{0xFF} << shift;
    out.expect |= std::uint64_t{c == 'd' ? Byte{'0'} : c} << shift;
    out.slack |= std::uint64_t{c == 'd' ? 0x06u : 0x0Fu} << shift;
  }
  return out;
}

constexpr Pattern kDatePattern = pattern("dddd-dd-");  // "YYYY-MM-"
constexpr Pattern kDayPattern = pattern("dd??????");   // "DD", the rest read apart
constexpr Pattern kTimePattern = pattern("dd:dd:dd");  // "hh:mm:ss"
constexpr Pattern kOffsetPattern = pattern("???dd:dd");  // "..±hh:mm", the sign read apart
static_assert(kDatePattern.expect == 0x2D30302D30303030 && kDatePattern.slack == 0x0F06060F06060606 &&
              kDatePattern.mask == ~0ull);
static_assert(kDayPattern.expect == 0x3030 && kDayPattern.slack == 0x0606 && kDayPattern.mask == 0xFFFF);
static_assert(kTimePattern.expect == 0x30303A30303A3030 && kTimePattern.slack == 0x06060F06060F0606);
static_assert(kOffsetPattern.expect == 0x30303A3030000000 && kOffsetPattern.mask == 0xFFFFFFFFFF000000);

// Checks eight bytes against a pattern. Returns nonzero for a mismatch;
// `digits` receives the lanes as digit values (literal lanes 0).
//
// x = bytes ^ expect is 0-9 in a good digit lane and 0 in a good literal lane;
// adding the slack lifts any other lane value of 0x0F or less to 0x10 or more.
// A lane above 0x0F shows in x itself; its carry can only mark a neighbour
// bad, never hide one.
inline std::uint64_t mismatch8(std::uint64_t bytes, const Pattern& want, std::uint64_t& digits) noexcept {
  const std::uint64_t x = (bytes ^ want.expect) & want.mask;
  digits = x;
  return (x | (x + want.slack)) & kHighNibbles;
}

// Lane i of the result is 10 * digit i + digit i + 1, for digit lanes 0-9.
constexpr std::uint64_t pairs(std::uint64_t d) noexcept { return d * 10 + (d >> 8); }
constexpr unsigned lane(std::uint64_t v, unsigned i) noexcept { return (v >> (8 * i)) & 0xFF; }

// Hour, minute and second (lanes 0, 3 and 6 of the time word's pairs, each
// at most 99) are checked together: adding 0x80 - (limit + 1) sets a lane's
// high bit exactly when it is above its limit, and carries into no other lane.
constexpr std::uint64_t kTimeOver = std::uint64_t{0x80 - 24} | std::uint64_t{0x80 - 60} << 24 |
                                    std::uint64_t{0x80 - 61} << 48;
constexpr std::uint64_t kTimeHigh = std::uint64_t{0x80} | std::uint64_t{0x80} << 24 | std::uint64_t{0x80} << 48;

// The same form read with three 8-byte loads, for a text of at least 20
// bytes. Returns false for anything unusual (a wrong byte or a value out of
// range); read_date_time then reads the text again to name the error.
inline bool read_date_time_fast(const Byte* p, Local& t) noexcept {
  std::uint64_t d0, d1, d2;
  // The separator between "DD" and "hh" is checked apart.
  const std::uint64_t bad = mismatch8(load8(p), kDatePattern, d0) | mismatch8(load8(p + 8), kDayPattern, d1) |
                            mismatch8(load8(p + 11), kTimePattern, d2);
  const bool ok = bad == 0 && is_date_time_separator(p[10]);
  const std::uint64_t v0 = pairs(d0), v1 = pairs(d1), v2 = pairs(d2);
  t = {lane(v0, 0) * 100 + lane(v0, 2), lane(v0, 5), lane(v1, 0), lane(v2, 0), lane(v2, 3), lane(v2, 6)};
  return ok & (((v2 + kTimeOver) & kTimeHigh) == 0) & (t.month - 1 < 12) & (t.day - 1 < 31);
}

// The same check for the usual text, whose second is at most 59: a leap
// second, which gives a datetime only through the interpreter's constructor
// and a warning, is left to the step-by-step reader.
constexpr std::uint64_t kUsualTimeOver = std::uint64_t{0x80 - 24} | std::uint64_t{0x80 - 60} << 24 |
                                         std::uint64_t{0x80 - 60} << 48;

// Largest offset magnitude: 23:59.
constexpr unsigned kMaxOffsetHours = 23;

// The offset word, the text's last eight bytes read as kOffsetPattern: its
// hours (lane 3 of `pairs`) at most 23 and its minutes (lane 6) at most 59,
// checked together as in read_date_time_fast.
constexpr std::uint64_t kOffsetOver = std::uint64_t{0x80 - (kMaxOffsetHours + 1)} << 24 | std::uint64_t{0x80 - 60} << 48;
constexpr std::uint64_t kOffsetHigh = std::uint64_t{0x80} << 24 | std::uint64_t{0x80} << 48;

// Lanes 0 to 7 of d, digit values with the first digit in lane 0, as the
// eight-digit number they spell.
constexpr std::uint32_t eight_digits(std::uint64_t d) noexcept {
  d = (d * 10 + (d >> 8)) & 0x00FF00FF00FF00FF;    // 2-digit lanes
  d = (d * 100 + (d >> 16)) & 0x0000FFFF0000FFFF;  // 4-digit lanes
  d = (d * 10000 + (d >> 32)) & 0xFFFFFFFF;        // 8 digits
  return static_cast<std::uint32_t>(d);
}

// Every check of the word-at-a-time reader sets high-nibble bits of one
// word that is tested once: a byte with this bit is a failed check.
constexpr std::uint64_t kBad = 0x80;

// Whether a byte is not a date-time separator, as a table, for the
// word-at-a-time reader.
constexpr auto kNotDateTimeSeparator = [] {
  std::array<Byte, 256> bad{};
  for (unsigned c = 0; c < 256; ++c) bad[c] = is_date_time_separator(static_cast<Byte>(c)) ? 0 : kBad;
  return bad;
}();

// Days of each month of a common year, at the month's number; 0 at every
// other number that a month lane can hold (a refused text's), so that no
// day is in range there. A leap year's February 29th is not in range
// either: the step-by-step reader takes that day, one in 1461.
constexpr auto kCommonMonthDays = [] {
  std::array<unsigned char, 256> days{};
  for (unsigned m = 1; m <= 12; ++m) days[m] = static_cast<unsigned char>(days_in_month(2023, m));
  return days;
}();

constexpr std::int32_t kMinutesPerDay = 24 * 60;

// A fraction of k bytes (a point and k - 1 digits) in the eight bytes that
// end where it does: its pattern and the shift that brings its first digit
// down to lane 0. Entry 0 is no fraction (nothing checked); entry 1, a
// point with no digit, is none: its point's slack is kBad, which sets the
// lane's high bit whatever the byte (or the byte has a high bit itself).
struct Fraction {
  Pattern pattern;
  unsigned shift;
};
consteval Fraction fraction_of(unsigned k) {
  Fraction f{{0, 0, 0}, k == 0 ? 0 : 8 * (9 - k) % 64};
  for (unsigned i = 8 - k; i < 8; ++i) {  // lane 8 - k the point, the rest digits, as pattern() has them
    const unsigned shift = 8 * i;
    f.pattern.mask |= std::uint64_t{0xFF} << shift;
    f.pattern.expect |= std::uint64_t{i == 8 - k ? Byte{'.'} : Byte{'0'}} << shift;
    f.pattern.slack |= std::uint64_t{i != 8 - k ? 0x06u : k == 1 ? kBad : 0x0Fu} << shift;
  }
  return f;
}
constexpr Fraction kFractions[9] = {fraction_of(0), fraction_of(1), fraction_of(2), fraction_of(3), fraction_of(4),
                                    fraction_of(5), fraction_of(6), fraction_of(7), fraction_of(8)};
static_assert(kFractions[4].pattern.expect == pattern("????.ddd").expect &&
              kFractions[4].pattern.slack == pattern("????.ddd").slack &&
              kFractions[4].pattern.mask == pattern("????.ddd").mask && kFractions[4].shift == 40 &&
              kFractions[8].pattern.expect == pattern(".ddddddd").expect && kFractions[8].shift == 8);

// What an offset's sign does to the local time to give UTC: take the
// offset for '+', add it for '-'; and whether a byte is no sign.
constexpr auto kOffsetSign = [] {
  std::array<std::int8_t, 256> sign{};
  sign['+'] = -1;
  sign['-'] = 1;
  return sign;
}();
constexpr auto kNotOffsetSign = [] {
  std::array<Byte, 256> bad{};
  for (unsigned c = 0; c < 256; ++c) bad[c] = c == '+' || c == '-' ? 0 : kBad;
  return bad;
}();

// The shift of the local hour and minute (lanes 0 and 3 of a word) by an
// offset: each lane lifted by its whole range (24 hours, 60 minutes), so
// that the local value less the offset's stays at or above zero in its lane.
constexpr std::uint32_t kHourMinuteLanes = 0xFF'00'00'FF;
constexpr std::uint32_t kShiftLift = 60u << 24 | 24u;

// A lifted lane's value in its range and its carry into the next field
// (-1, 0 or 1), at every value the lane can hold: a minute lane 60 above
// the minute, [1, 178], and an hour lane 24 above the hour and taking the
// minute's carry, [0, 71]. Apart, so that each is one load.
template <unsigned Size, unsigned Range>
struct Carries {
  std::array<std::uint8_t, Size> value;
  std::array<std::int8_t, Size> carry;
};
template <unsigned Size, unsigned Range>
consteval Carries<Size, Range> carries() {
  Carries<Size, Range> out{};
  for (unsigned i = 0; i < Size; ++i) {
    const int v = static_cast<int>(i) - static_cast<int>(Range);
    const int carry = v < 0 ? -1 : v >= static_cast<int>(Range) ? 1 : 0;
    out.value[i] = static_cast<std::uint8_t>(v - carry * static_cast<int>(Range));
    out.carry[i] = static_cast<std::int8_t>(carry);
  }
  return out;
}
constexpr auto kMinuteCarry = carries<60 + 59 + 59 + 1, 60>();
constexpr auto kHourCarry = carries<24 + 23 + 23 + 1 + 1, 24>();
static_assert(kMinuteCarry.value[1] == 1 && kMinuteCarry.carry[1] == -1 && kMinuteCarry.value[178] == 58 &&
              kMinuteCarry.carry[178] == 1 && kHourCarry.value[0] == 0 && kHourCarry.carry[0] == -1 &&
              kHourCarry.value[71] == 23 && kHourCarry.carry[71] == 1 && kHourCarry.carry[24] == 0);

// The word-at-a-time reader's tables, copied into one object: in
// position-independent code every object's address takes an instruction of
// its own, and one object's fields are all reached from one address.
struct Tables {
  Fraction fractions[std::size(kFractions)];
  std::array<Byte, 256> not_separator;
  std::array<unsigned char, 256> common_month_days;
  std::array<std::int8_t, 256> offset_sign;
  std::array<Byte, 256> not_offset_sign;
  std::remove_const_t<decltype(kMinuteCarry)> minute;
  std::remove_const_t<decltype(kHourCarry)> hour;
};
constexpr Tables kTables = [] {
  Tables t{};
  for (std::size_t k = 0; k < std::size(kFractions); ++k) t.fractions[k] = kFractions[k];
  t.not_separator = kNotDateTimeSeparator;
  t.common_month_days = kCommonMonthDays;
  t.offset_sign = kOffsetSign;
  t.not_offset_sign = kNotOffsetSign;
  t.minute = kMinuteCarry;
  t.hour = kHourCarry;
  return t;
}();

// The usual text: at least 20 bytes, the date and time as words, no
// fraction or a point and one to seven digits, then "Z", "z" or
// "+hh:mm"/"-hh:mm", and a day that its month has (but February 29th).
// False for any other text, valid or not; the step-by-step reader then
// reads it and names its error, if any, and gives the same value for every
// text accepted here.
//
// A feed mixes "Z" and offsets, fractions of each length and offsets that
// move the date or not, in no order a branch predictor can learn. So the
// choices between them are arithmetic here: the fraction is read by its
// length (the bytes between the seconds and the zone, found from the last
// byte), "Z" is an offset of zero, the carries of the shift are looked up
// and the day is checked against a looked-up month length. The branches
// left are on the length (a long fraction goes to the step-by-step
// reader), on the verdict, and on a shift into another month, about one
// text in a hundred of a feed. A leap second is left to the step-by-step
// reader too.
[[gnu::always_inline]] inline bool read_usual(std::string_view text, UtcDateTime& out) noexcept {
  const std::size_t n = text.size();
  if (n < 20) return false;
  const Byte* const p = reinterpret_cast<const Byte*>(text.data());
  const Byte* const end = p + n;

  // The zone: "Z" or "z" as the last byte, or else "±hh:mm" as the last six.
  // The offset is read for "Z" too, and its checks are masked away there.
  // A branch on "Z" or an offset would go the wrong way for a good part of
  // a mixed feed, and late, as its byte is the text's last; the offset's
  // reading and shift cost a "Z" text less.
  const bool utc = is_utc_designator(end[-1]);
  const std::uint64_t keep_zone = std::uint64_t{utc} - 1;  // all ones for an offset, else 0

  // The fraction: the k bytes from p + 19 to the zone, none or a point and
  // up to seven digits, checked against the pattern of its length in the
  // eight bytes that end at the zone. Shifted down, with zeros after them,
  // the digits are an eight-digit number of tens of nanoseconds.
  const std::size_t k = n - 20 - (5 & keep_zone);
  if (k >= std::size(kFractions)) return false;  // more digits, or a text too short for its zone
  const Fraction& f = kTables.fractions[k];

  // "YYYY-MM-DD(T|t| )hh:mm:ss" as in read_date_time_fast, the fraction and
  // the offset, each checked into `bad` (the offset's hours and minutes by
  // the limits of the time's hour and minute, whose lanes they have once
  // shifted down); then the month and the day by the month's length.
  std::uint64_t d0, d1, d2, df, dz;
  std::uint64_t bad = mismatch8(load8(p), kDatePattern, d0) | mismatch8(load8(p + 8), kDayPattern, d1) |
                      mismatch8(load8(p + 11), kTimePattern, d2) | mismatch8(load8(p + 11 + k), f.pattern, df);
  const std::uint64_t zone_bad = mismatch8(load8(end - 8), kOffsetPattern, dz);
  const std::uint64_t v0 = pairs(d0), v1 = pairs(d1), v2 = pairs(d2);
  const std::uint64_t zone = pairs(dz) >> 24;  // the offset's hours in lane 0, its minutes in lane 3
  const unsigned year = lane(v0, 0) * 100 + lane(v0, 2), month = lane(v0, 5), day = lane(v1, 0);
  const Byte sign_byte = end[-6];
  static_assert(kMaxOffsetHours == 23);
  bad |= ((v2 + kUsualTimeOver) & kTimeHigh) | kTables.not_separator[p[10]];
  bad |= (zone_bad | ((zone + kUsualTimeOver) & kTimeHigh) | kTables.not_offset_sign[sign_byte]) & keep_zone;
  if ((bad != 0) | (day - 1 >= kTables.common_month_days[month])) return false;

  const std::uint32_t nanos = eight_digits(df >> f.shift) * 10;
  const auto second = static_cast<std::uint8_t>(lane(v2, 6));

  // The UTC instant: the local hour and minute (lanes 0 and 3) less the
  // offset, lane by lane, each lifted by its whole range so that no lane
  // goes below zero and borrows from the next; then a carry from the
  // minute into the hour and from the hour into the day, both looked up.
  // In a "Z" text the byte at the sign's place is a digit, ':' or '.', whose
  // factor is 0: no offset, with nothing that waits for the zone's byte.
  const std::uint32_t local = static_cast<std::uint32_t>(v2) & kHourMinuteLanes;
  const std::uint32_t offset = static_cast<std::uint32_t>(zone) & kHourMinuteLanes;
  const std::uint32_t lifted =
      local + kShiftLift + offset * static_cast<std::uint32_t>(static_cast<std::int32_t>(kTables.offset_sign[sign_byte]));
  const unsigned minute_lane = lifted >> 24;
  const unsigned hour_lane = (lifted & 0xFF) + static_cast<unsigned>(kTables.minute.carry[minute_lane]);

  // The date moves by at most one day (possibly into year -1 or 10000).
  // The seconds stay as they are: offsets are whole minutes.
  auto y = static_cast<std::int32_t>(year);
  unsigned m = month, d = day + static_cast<unsigned>(kTables.hour.carry[hour_lane]);
  // Day 0, or one past the month's last in a common year (February 29th
  // included, which the calendar decides).
  if (d - 1 >= kTables.common_month_days[month]) [[unlikely]] {
    if (d == 0) {
      if (--m == 0) {
        m = 12;
        --y;
      }
      d = days_in_month(y, m);
    } else if (d > days_in_month(y, m)) {
      d = 1;
      if (++m == 13) {
        m = 1;
        ++y;
      }
    }
  }
  out = {y, static_cast<std::uint8_t>(m), static_cast<std::uint8_t>(d), kTables.hour.value[hour_lane],
         kTables.minute.value[minute_lane], second, nanos};
  return true;
}

}  // namespace moxen::core::rfc3339_swar
