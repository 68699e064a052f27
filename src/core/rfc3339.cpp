#include "core/rfc3339.hpp"

#include <bit>
#include <cstring>

namespace moxen::core {
namespace {

using Byte = unsigned char;

// The value of an ASCII digit, or a number above 9 for any other byte.
constexpr unsigned digit(Byte c) noexcept { return static_cast<unsigned>(c) - '0'; }

// Reads exactly two digits at p. The caller has checked that two bytes remain.
constexpr ParseError two_digits(const Byte* p, unsigned& out) noexcept {
  const unsigned a = digit(p[0]), b = digit(p[1]);
  if ((a > 9) | (b > 9)) [[unlikely]] return ParseError::Invalid;
  out = a * 10 + b;
  return ParseError::None;
}

// A two-digit field followed by its range check, [kLo, kHi] (none where
// the bound is what two digits hold anyway).
template <unsigned kLo, unsigned kHi>
constexpr ParseError field2(const Byte*& p, const Byte* end, unsigned& out) noexcept {
  if (end - p < 2) [[unlikely]] return ParseError::TooShort;
  if (two_digits(p, out) != ParseError::None) [[unlikely]] return ParseError::Invalid;
  p += 2;
  if constexpr (kLo > 0) {
    if (out < kLo) [[unlikely]] return ParseError::OutOfRange;
  }
  if constexpr (kHi < 99) {
    if (out > kHi) [[unlikely]] return ParseError::OutOfRange;
  }
  return ParseError::None;
}

constexpr ParseError literal(const Byte*& p, const Byte* end, Byte c) noexcept {
  if (p == end) [[unlikely]] return ParseError::TooShort;
  if (*p != c) [[unlikely]] return ParseError::Invalid;
  ++p;
  return ParseError::None;
}

constexpr bool is_date_time_separator(Byte c) noexcept { return c == 'T' || c == 't' || c == ' '; }

// The local date and time as written, before the offset is applied.
struct Local {
  unsigned year, month, day, hour, minute, second;  // second in [0, 60]
};

// "YYYY-MM-DD(T|t| )hh:mm:ss" read step by step, each field range-checked as
// soon as it is read. This decides the error of every malformed text.
constexpr ParseError read_date_time(const Byte*& p, const Byte* end, Local& t) noexcept {
  if (end - p < 4) [[unlikely]] return ParseError::TooShort;
  unsigned hi = 0, lo = 0;
  if (two_digits(p, hi) != ParseError::None || two_digits(p + 2, lo) != ParseError::None)
      [[unlikely]] return ParseError::Invalid;
  t.year = hi * 100 + lo;  // 4 digits: always in range
  p += 4;
  ParseError e;
  if ((e = literal(p, end, '-')) != ParseError::None) [[unlikely]] return e;
  if ((e = field2<1, 12>(p, end, t.month)) != ParseError::None) [[unlikely]] return e;
  if ((e = literal(p, end, '-')) != ParseError::None) [[unlikely]] return e;
  if ((e = field2<1, 31>(p, end, t.day)) != ParseError::None) [[unlikely]] return e;
  if (p == end) [[unlikely]] return ParseError::TooShort;
  if (!is_date_time_separator(*p)) [[unlikely]] return ParseError::Invalid;
  ++p;
  if ((e = field2<0, 23>(p, end, t.hour)) != ParseError::None) [[unlikely]] return e;
  if ((e = literal(p, end, ':')) != ParseError::None) [[unlikely]] return e;
  if ((e = field2<0, 59>(p, end, t.minute)) != ParseError::None) [[unlikely]] return e;
  if ((e = literal(p, end, ':')) != ParseError::None) [[unlikely]] return e;
  return field2<0, 60>(p, end, t.second);
}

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
  return ok & (t.month - 1 < 12) & (t.day - 1 < 31) & (t.hour < 24) & (t.minute < 60) & (t.second <= 60);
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
  if (k == 8 && p != end && digit(*p) <= 9) nanos += digit(*p++);
  while (p != end && digit(*p) <= 9) ++p;
  return nanos;
}

// Largest offset magnitude: 23:59.
constexpr unsigned kMaxOffsetHours = 23;

// Bytes of U+2212 MINUS SIGN in UTF-8.
constexpr Byte kMinus0 = 0xE2, kMinus1 = 0x88, kMinus2 = 0x92;

// "+hh:mm" or "-hh:mm" as the last six bytes of the text, in one 8-byte
// load: the last eight bytes, whose first two (digits of the seconds or of
// the fraction, already read) are not checked again. p is at the sign and
// at least 19 bytes of the text lie before it. False for anything else,
// which read_offset then reads byte by byte to name the error.
inline bool read_offset_fast(const Byte* p, const Byte* end, std::int32_t& offset) noexcept {
  if (end - p != 6 || (*p != '+' && *p != '-')) return false;
  std::uint64_t d;
  const bool ok = mismatch8(load8(end - 8), kOffsetPattern, d) == 0;
  const std::uint64_t v = pairs(d);
  const unsigned hours = lane(v, 3), minutes = lane(v, 6);
  if (!ok || hours > kMaxOffsetHours || minutes > 59) [[unlikely]] return false;
  const auto magnitude = static_cast<std::int32_t>(hours * 3600 + minutes * 60);
  offset = *p == '-' ? -magnitude : magnitude;
  return true;
}

// The offset at p: "Z", "z" or a signed "hh:mm", in seconds east of UTC. The
// minus sign U+2212 is read as a three-byte literal: a text that stops
// inside it is too short, a wrong continuation byte is invalid.
constexpr ParseError read_offset(const Byte*& p, const Byte* end, std::int32_t& offset) noexcept {
  offset = 0;
  if (p == end) [[unlikely]] return ParseError::TooShort;
  if (*p == 'Z' || *p == 'z') {
    ++p;
    return ParseError::None;
  }
  ParseError e;
  bool negative = false;
  if (*p == '+') {
    ++p;
  } else if (*p == '-') {
    negative = true;
    ++p;
  } else if (*p == kMinus0) {
    negative = true;
    ++p;
    if ((e = literal(p, end, kMinus1)) != ParseError::None) [[unlikely]] return e;
    if ((e = literal(p, end, kMinus2)) != ParseError::None) [[unlikely]] return e;
  } else [[unlikely]] {
    return ParseError::Invalid;
  }
  // The hours get their range check only once the minutes are read, so
  // that "+24:0" is too short and "+24:x0" invalid, like any other offset
  // cut or damaged there.
  unsigned hours = 0, minutes = 0;
  if ((e = field2<0, 99>(p, end, hours)) != ParseError::None) [[unlikely]] return e;
  if ((e = literal(p, end, ':')) != ParseError::None) [[unlikely]] return e;
  if ((e = field2<0, 59>(p, end, minutes)) != ParseError::None) [[unlikely]] return e;
  if (hours > kMaxOffsetHours) [[unlikely]] return ParseError::OutOfRange;
  offset = static_cast<std::int32_t>(hours * 3600 + minutes * 60);
  if (negative) offset = -offset;
  return ParseError::None;
}

// The UTC instant of local time t (a valid date, second 60 already folded
// into the nanoseconds) at `offset` seconds east of UTC: less than a day
// either way, so the date moves by at most one day (possibly into year -1
// or 10000).
constexpr UtcDateTime shift_to_utc(const Local& t, std::uint32_t nanos, std::int32_t offset) noexcept {
  std::int32_t y = static_cast<std::int32_t>(t.year);
  unsigned m = t.month, d = t.day;
  std::int32_t sod = static_cast<std::int32_t>(t.hour * 3600 + t.minute * 60 + t.second) - offset;
  if (sod < 0) [[unlikely]] {
    sod += static_cast<std::int32_t>(kSecondsPerDay);
    if (--d == 0) {
      if (--m == 0) {
        m = 12;
        --y;
      }
      d = days_in_month(y, m);
    }
  } else if (sod >= kSecondsPerDay) [[unlikely]] {
    sod -= static_cast<std::int32_t>(kSecondsPerDay);
    if (++d > days_in_month(y, m)) {
      d = 1;
      if (++m == 13) {
        m = 1;
        ++y;
      }
    }
  }
  return {y, static_cast<std::uint8_t>(m), static_cast<std::uint8_t>(d), static_cast<std::uint32_t>(sod), nanos};
}

// What parse_rfc3339 returns for a text it refuses: no value, the first
// error met. (Not an abort: a refused text is an ordinary result.)
constexpr ParseResult refused(ParseError kind) noexcept { return {{}, kind}; }

}  // namespace

ParseResult parse_rfc3339(std::string_view text) noexcept {
  const Byte* p = reinterpret_cast<const Byte*>(text.data());
  const Byte* const end = p + text.size();
  ParseError e;

  // "YYYY-MM-DD(T|t| )hh:mm:ss": the usual text in one go, anything else
  // step by step.
  Local t{};
  if (end - p >= 20 && read_date_time_fast(p, t)) [[likely]] {
    p += 19;
  } else if ((e = read_date_time(p, end, t)) != ParseError::None) [[unlikely]] {
    return refused(e);
  }

  // An optional fraction of at least one digit.
  std::uint32_t nanos = 0;
  if (p != end && *p == '.') {
    ++p;
    if (p == end) [[unlikely]] return refused(ParseError::TooShort);
    if (digit(*p) > 9) [[unlikely]] return refused(ParseError::Invalid);
    nanos = read_fraction(p, end);
  }

  // The offset, which ends the text: nothing may follow it.
  std::int32_t offset;
  if (read_offset_fast(p, end, offset)) {
    p = end;
  } else if ((e = read_offset(p, end, offset)) != ParseError::None) [[unlikely]] {
    return refused(e);
  }
  if (p != end) [[unlikely]] return refused(ParseError::Trailing);

  // Only a complete text has its date checked against the calendar.
  if (t.day > 28 && t.day > days_in_month(static_cast<std::int32_t>(t.year), t.month)) [[unlikely]] {
    return refused(ParseError::OutOfRange);
  }
  if (t.second == 60) {
    t.second = 59;
    nanos += static_cast<std::uint32_t>(kNanosPerSecond);
  }
  return {shift_to_utc(t, nanos, offset), ParseError::None};
}

namespace {

// "00" to "99", two characters per number.
constexpr char kPairs[201] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

inline char* put2(char* out, unsigned v) noexcept {  // v in [0, 99]
  out[0] = kPairs[2 * v];
  out[1] = kPairs[2 * v + 1];
  return out + 2;
}

}  // namespace

std::size_t format_rfc3339(const UtcDateTime& value, char (&out)[kRfc3339MaxLength]) noexcept {
  const unsigned year = static_cast<unsigned>(value.year);
  std::uint32_t nanos = value.nanos;
  unsigned second = value.second();
  // A leap second is written as second 60, so that it reads back unchanged.
  if (nanos >= kNanosPerSecond) {
    nanos -= static_cast<std::uint32_t>(kNanosPerSecond);
    second += 1;
  }

  char* p = put2(out, year / 100);
  p = put2(p, year % 100);
  *p++ = '-';
  p = put2(p, value.month);
  *p++ = '-';
  p = put2(p, value.day);
  *p++ = 'T';
  p = put2(p, value.hour());
  *p++ = ':';
  p = put2(p, value.minute());
  *p++ = ':';
  p = put2(p, second);

  const std::uint32_t micros = nanos / 1000;
  if (micros != 0) {
    *p++ = '.';
    const std::uint32_t millis = micros / 1000, rest = micros % 1000;
    *p++ = static_cast<char>('0' + millis / 100);
    p = put2(p, millis % 100);
    if (rest != 0) {
      *p++ = static_cast<char>('0' + rest / 100);
      p = put2(p, rest % 100);
    }
  }
  constexpr char kUtc[6] = {'+', '0', '0', ':', '0', '0'};
  for (char c : kUtc) *p++ = c;
  return static_cast<std::size_t>(p - out);
}

}  // namespace moxen::core
