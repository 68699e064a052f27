// The RFC 3339 reader for every text the inline word-at-a-time path does not
// take (an unusual form, or one it refuses, which this one names), and the
// writer.
#include "core/rfc3339.hpp"

namespace moxen::core {
namespace {

using namespace rfc3339_swar;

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

// Bytes of U+2212 MINUS SIGN in UTF-8.
constexpr Byte kMinus0 = 0xE2, kMinus1 = 0x88, kMinus2 = 0x92;

// The offset at p: "Z", "z" or a signed "hh:mm", in minutes east of UTC. The
// minus sign U+2212 is read as a three-byte literal: a text that stops
// inside it is too short, a wrong continuation byte is invalid.
constexpr ParseError read_offset(const Byte*& p, const Byte* end, std::int32_t& offset) noexcept {
  offset = 0;
  if (p == end) [[unlikely]] return ParseError::TooShort;
  if (is_utc_designator(*p)) {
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
  offset = static_cast<std::int32_t>(hours * 60 + minutes);
  if (negative) offset = -offset;
  return ParseError::None;
}

// What parse_rfc3339 returns for a text it refuses: no value, the first
// error met. (Not an abort: a refused text is an ordinary result.)
constexpr ParseResult refused(ParseError kind) noexcept { return {{}, kind}; }

}  // namespace

ParseResult parse_rfc3339_stepwise(std::string_view text) noexcept {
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
  if (!has_its_day(t)) [[unlikely]] return refused(ParseError::OutOfRange);
  return {to_utc(t, nanos, offset), ParseError::None};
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

void write_rfc3339(const UtcDateTime& value, char* out) noexcept {
  const unsigned year = static_cast<unsigned>(value.year);
  std::uint32_t nanos = value.nanos;
  unsigned second = value.second;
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
  p = put2(p, value.hour);
  *p++ = ':';
  p = put2(p, value.minute);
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
}

}  // namespace moxen::core
