// The usual RFC 3339 text read a machine word at a time (SIMD within a
// register): the parser's hot path, inline wherever a text is read, and the
// word-at-a-time readers that the step-by-step reader (rfc3339.cpp) shares.
//
// Included by rfc3339.hpp only.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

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
  // Hour, minute and second (lanes 0, 3 and 6 of v2, each at most 99) are
  // checked together: adding 0x80 - (limit + 1) sets a lane's high bit exactly
  // when it is above its limit, and carries into no other lane.
  constexpr std::uint64_t kTimeOver = std::uint64_t{0x80 - 24} | std::uint64_t{0x80 - 60} << 24 |
                                      std::uint64_t{0x80 - 61} << 48;
  constexpr std::uint64_t kTimeHigh = std::uint64_t{0x80} | std::uint64_t{0x80} << 24 | std::uint64_t{0x80} << 48;
  return ok & (((v2 + kTimeOver) & kTimeHigh) == 0) & (t.month - 1 < 12) & (t.day - 1 < 31);
}

// Reads the digits of a fraction at p (the first is known to be a digit):
// up to nine scaled to nanoseconds, the rest skipped. At least eight bytes
// of the text lie before `end`.
inline std::uint32_t read_fraction(const Byte*& p, const Byte* end) noexcept {
  // Eight bytes from p. Nearer the end, the text's last eight bytes moved
  // down so that p's byte is the first lane: the lanes past the end are then
  // zero bytes, which are not digits.
  const auto left = static_cast<std::size_t>(end - p);  // [1, ...)
  const std::uint64_t bytes = left >= 8 ? load8(p) : load8(end - 8) >> (8 * (8 - left));
  // Lanes that are not digits show as set high bits; the first of them ends
  // the digits.
  const std::uint64_t x = bytes ^ 0x3030303030303030;
  const std::uint64_t other = (((x & 0x7F7F7F7F7F7F7F7F) + 0x7676767676767676) | x) & 0x8080808080808080;
  const unsigned k = other == 0 ? 8 : static_cast<unsigned>(std::countr_zero(other)) / 8;  // [1, 8]
  // Keep k digits, zeros after them: an 8-digit number scaled by 10^(8 - k).
  std::uint64_t d = k == 8 ? x : x & ((std::uint64_t{1} << (8 * k)) - 1);
  d = (d * 10 + (d >> 8)) & 0x00FF00FF00FF00FF;    // 2-digit lanes
  d = (d * 100 + (d >> 16)) & 0x0000FFFF0000FFFF;  // 4-digit lanes
  d = (d * 10000 + (d >> 32)) & 0xFFFFFFFF;        // 8 digits
  std::uint32_t nanos = static_cast<std::uint32_t>(d) * 10;
  p += k;
  if (k < 8) return nanos;  // lane k ended the digits
  if (p != end && digit(*p) <= 9) nanos += digit(*p++);
  while (p != end && digit(*p) <= 9) ++p;
  return nanos;
}

// Largest offset magnitude: 23:59.
constexpr unsigned kMaxOffsetHours = 23;

// "+hh:mm" or "-hh:mm" as the last six bytes of the text, in one 8-byte
// load: the last eight bytes, whose first two (digits of the seconds or of
// the fraction, already read) are not checked again. p is at the sign and
// at least 19 bytes of the text lie before it. The offset is in minutes east
// of UTC. False for anything else, which read_offset then reads byte by byte
// to name the error.
inline bool read_offset_fast(const Byte* p, const Byte* end, std::int32_t& offset) noexcept {
  if (end - p != 6 || (*p != '+' && *p != '-')) return false;
  std::uint64_t d;
  const bool ok = mismatch8(load8(end - 8), kOffsetPattern, d) == 0;
  const std::uint64_t v = pairs(d);
  // Hours (lane 3) at most 23 and minutes (lane 6) at most 59, checked
  // together as in read_date_time_fast.
  constexpr std::uint64_t kOver = std::uint64_t{0x80 - (kMaxOffsetHours + 1)} << 24 | std::uint64_t{0x80 - 60} << 48;
  constexpr std::uint64_t kHigh = std::uint64_t{0x80} << 24 | std::uint64_t{0x80} << 48;
  if (!ok || ((v + kOver) & kHigh) != 0) [[unlikely]] return false;
  const unsigned hours = lane(v, 3), minutes = lane(v, 6);
  const auto magnitude = static_cast<std::int32_t>(hours * 60 + minutes);
  offset = *p == '-' ? -magnitude : magnitude;
  return true;
}

// Local time t as the UTC instant it is at offset zero (second 60 already
// folded into the nanoseconds).
constexpr UtcDateTime as_utc(const Local& t, std::uint32_t nanos) noexcept {
  return {static_cast<std::int32_t>(t.year), static_cast<std::uint8_t>(t.month), static_cast<std::uint8_t>(t.day),
          static_cast<std::uint8_t>(t.hour),  static_cast<std::uint8_t>(t.minute), static_cast<std::uint8_t>(t.second),
          nanos};
}

constexpr std::int32_t kMinutesPerDay = 24 * 60;

// The UTC instant of local time t (a valid date, second 60 already folded
// into the nanoseconds) at `offset` minutes east of UTC (not zero): less than
// a day either way, so the date moves by at most one day (possibly into year
// -1 or 10000). The seconds stay as they are: offsets are whole minutes.
constexpr UtcDateTime shift_to_utc(const Local& t, std::uint32_t nanos, std::int32_t offset) noexcept {
  std::int32_t y = static_cast<std::int32_t>(t.year);
  unsigned m = t.month, d = t.day;
  std::int32_t minutes = static_cast<std::int32_t>(t.hour * 60 + t.minute) - offset;
  if (minutes < 0) {
    minutes += kMinutesPerDay;
    if (--d == 0) [[unlikely]] {
      if (--m == 0) {
        m = 12;
        --y;
      }
      d = days_in_month(y, m);
    }
  } else if (minutes >= kMinutesPerDay) {
    minutes -= kMinutesPerDay;
    if (++d > days_in_month(y, m)) [[unlikely]] {
      d = 1;
      if (++m == 13) {
        m = 1;
        ++y;
      }
    }
  }
  const auto u = static_cast<unsigned>(minutes);  // [0, 1439]
  return {y,
          static_cast<std::uint8_t>(m),
          static_cast<std::uint8_t>(d),
          static_cast<std::uint8_t>(u / 60),
          static_cast<std::uint8_t>(u % 60),
          static_cast<std::uint8_t>(t.second),
          nanos};
}

// Whether the day of local date t (every field in its range) is one its month has.
constexpr bool has_its_day(const Local& t) noexcept {
  return t.day <= 28 || t.day <= days_in_month(static_cast<std::int32_t>(t.year), t.month);
}

// The UTC instant of a complete local time t (its day checked) with `nanos`
// at `offset` minutes east of UTC. Second 60, a leap second, is second 59
// with an extra second of nanos.
[[gnu::always_inline]] constexpr UtcDateTime to_utc(Local t, std::uint32_t nanos, std::int32_t offset) noexcept {
  if (t.second == 60) {
    t.second = 59;
    nanos += static_cast<std::uint32_t>(kNanosPerSecond);
  }
  return offset == 0 ? as_utc(t, nanos) : shift_to_utc(t, nanos, offset);
}

// The text when it is the usual kind: at least 20 bytes, the date and time
// as words, an optional fraction, then "Z", "z" or "+hh:mm"/"-hh:mm", and a
// day that its month has. False for any other text, valid or not; the
// step-by-step reader then reads it and names its error, if any, and gives
// the same value for every text accepted here.
[[gnu::always_inline]] inline bool read_usual(std::string_view text, UtcDateTime& out) noexcept {
  const Byte* p = reinterpret_cast<const Byte*>(text.data());
  const Byte* const end = p + text.size();
  Local t;
  if (end - p < 20 || !read_date_time_fast(p, t)) return false;
  p += 19;  // at least one byte remains
  std::uint32_t nanos = 0;
  if (*p == '.') {
    ++p;
    if (p == end || digit(*p) > 9) return false;
    nanos = read_fraction(p, end);
  }
  std::int32_t offset = 0;
  if (end - p == 1 && is_utc_designator(*p)) {
    // UTC
  } else if (!read_offset_fast(p, end, offset)) {
    return false;
  }
  if (!has_its_day(t)) return false;
  out = to_utc(t, nanos, offset);
  return true;
}

}  // namespace moxen::core::rfc3339_swar
