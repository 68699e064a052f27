// The RFC 3339 reader for every text the inline word-at-a-time path does not
// take (an unusual form, or one it refuses, which this one names), and the
// writer.
#include "core/rfc3339.hpp"

#include <cstring>

namespace moxen::core {
namespace {

using namespace rfc3339_swar;

// The step-by-step reader's own readers of the fraction, the offset and the
// shift to UTC: the plain forms of what read_usual folds into arithmetic,
// kept apart so that the two readers check each other (the tests and the
// fuzz target compare them on every text).

// Reads the digits of a fraction at p (the first is known to be a digit):
// up to nine scaled to nanoseconds, the rest skipped. At least eight bytes
// of the text lie before `end`.
std::uint32_t read_fraction(const Byte*& p, const Byte* end) noexcept {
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
  const std::uint64_t d = k == 8 ? x : x & ((std::uint64_t{1} << (8 * k)) - 1);
  std::uint32_t nanos = eight_digits(d) * 10;
  p += k;
  if (k < 8) return nanos;  // lane k ended the digits
  if (p != end && digit(*p) <= 9) nanos += digit(*p++);
  while (p != end && digit(*p) <= 9) ++p;
  return nanos;
}

// "+hh:mm" or "-hh:mm" as the last six bytes of the text, in one 8-byte
// load: the last eight bytes, whose first two (digits of the seconds or of
// the fraction, already read) are not checked again. p is at the sign and
// at least 19 bytes of the text lie before it. The offset is in minutes east
// of UTC. False for anything else, which read_offset then reads byte by byte
// to name the error.
bool read_offset_fast(const Byte* p, const Byte* end, std::int32_t& offset) noexcept {
  if (end - p != 6 || (*p != '+' && *p != '-')) return false;
  std::uint64_t d;
  const bool ok = mismatch8(load8(end - 8), kOffsetPattern, d) == 0;
  const std::uint64_t v = pairs(d);
  if (!ok || ((v + kOffsetOver) & kOffsetHigh) != 0) [[unlikely]] return false;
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
constexpr UtcDateTime to_utc(Local t, std::uint32_t nanos, std::int32_t offset) noexcept {
  if (t.second == 60) {
    t.second = 59;
    nanos += static_cast<std::uint32_t>(kNanosPerSecond);
  }
  return offset == 0 ? as_utc(t, nanos) : shift_to_utc(t, nanos, offset);
}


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

// The two characters of v in [0, 99] as the low two bytes of a word, the first lowest.
inline std::uint64_t pair(unsigned v) noexcept {
  std::uint16_t two;
  std::memcpy(&two, kPairs + 2 * v, sizeof two);
  return two;
}

template <class Word>
inline void store(char* out, Word v) noexcept {
  std::memcpy(out, &v, sizeof v);
}

// A character as it stands at byte `at` of a word, the first byte lowest.
constexpr std::uint64_t byte_at(char c, unsigned at) noexcept {
  return std::uint64_t{static_cast<unsigned char>(c)} << (8 * at);
}

}  // namespace

// The fixed part of the text goes out as whole words. The fraction's two
// branches stay: a formatter is called on the same kind of value over and
// over, or on a rotation short enough for the branch predictor to learn, and
// a write without them does the fraction's work for every text, which costs
// more than the branches do.
void write_rfc3339(Rfc3339Fields fields, char* out) noexcept {
  const auto field = [&](unsigned at) { return fields.byte(at); };
  const unsigned year = fields.year();

  // "YYYY-MM-", "DDThh:mm"
  store(out, pair(year / 100) | pair(year % 100) << 16 | byte_at('-', 4) | pair(field(2)) << 40 | byte_at('-', 7));
  store(out + 8, pair(field(3)) | byte_at('T', 2) | pair(field(4)) << 24 | byte_at(':', 5) | pair(field(5)) << 48);
  // ":ss" and a fourth byte that the fraction or the zone covers.
  store(out + 16, static_cast<std::uint32_t>(byte_at(':', 0) | pair(field(6)) << 8));
  char* p = out + 19;

  const std::uint32_t micros = fields.micros;
  if (micros != 0) {
    const std::uint32_t millis = micros / 1000, rest = micros % 1000;
    store(p, static_cast<std::uint32_t>(byte_at('.', 0) | byte_at(static_cast<char>('0' + millis / 100), 1) |
                                        pair(millis % 100) << 16));
    p += 4;
    if (rest != 0) {
      // Four bytes for three: the zone covers the fourth.
      store(p, static_cast<std::uint32_t>(byte_at(static_cast<char>('0' + rest / 100), 0) | pair(rest % 100) << 8));
      p += 3;
    }
  }
  store(p, static_cast<std::uint32_t>(byte_at('+', 0) | byte_at('0', 1) | byte_at('0', 2) | byte_at(':', 3)));
  store(p + 4, static_cast<std::uint16_t>(byte_at('0', 0) | byte_at('0', 1)));
}

}  // namespace moxen::core
