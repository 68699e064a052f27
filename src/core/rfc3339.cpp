#include "rfc3339.hpp"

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

// A two-digit field followed by its range check, [lo, hi].
constexpr ParseError field2(const Byte*& p, const Byte* end, unsigned lo, unsigned hi,
                            unsigned& out) noexcept {
  if (end - p < 2) [[unlikely]] return ParseError::TooShort;
  if (two_digits(p, out) != ParseError::None) [[unlikely]] return ParseError::Invalid;
  p += 2;
  if (out < lo || out > hi) [[unlikely]] return ParseError::OutOfRange;
  return ParseError::None;
}

constexpr ParseError literal(const Byte*& p, const Byte* end, Byte c) noexcept {
  if (p == end) [[unlikely]] return ParseError::TooShort;
  if (*p != c) [[unlikely]] return ParseError::Invalid;
  ++p;
  return ParseError::None;
}

// 10^(9 - k) for a fraction of k digits, k in [1, 9].
constexpr std::uint32_t kFractionScale[10] = {
    1'000'000'000, 100'000'000, 10'000'000, 1'000'000, 100'000, 10'000, 1'000, 100, 10, 1};

// Largest offset magnitude, 23:59, in seconds.
constexpr std::int32_t kMaxOffset = 86'340;

// Bytes of U+2212 MINUS SIGN in UTF-8.
constexpr Byte kMinus0 = 0xE2, kMinus1 = 0x88, kMinus2 = 0x92;

}  // namespace

ParseResult parse_rfc3339(std::string_view text) noexcept {
  const Byte* p = reinterpret_cast<const Byte*>(text.data());
  const Byte* const end = p + text.size();

  // Every field is declared up front so that each failure can jump to the
  // one exit below.
  ParseError err = ParseError::None;
  unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  unsigned off_h = 0, off_m = 0;
  std::uint32_t nanos = 0;
  std::int32_t offset = 0;  // seconds east of UTC, [-kMaxOffset, kMaxOffset]
  bool negative = false;
  std::int32_t sod = 0;

  // Steps 1-5: "YYYY-MM-DD". Four digits cover the whole year range.
  if (end - p < 4) [[unlikely]] {
    err = ParseError::TooShort;
    goto fail;
  }
  {
    const unsigned a = digit(p[0]), b = digit(p[1]), c = digit(p[2]), d = digit(p[3]);
    if ((a > 9) | (b > 9) | (c > 9) | (d > 9)) [[unlikely]] {
      err = ParseError::Invalid;
      goto fail;
    }
    year = ((a * 10 + b) * 10 + c) * 10 + d;
    p += 4;
  }
  if ((err = literal(p, end, '-')) != ParseError::None) [[unlikely]] goto fail;
  if ((err = field2(p, end, 1, 12, month)) != ParseError::None) [[unlikely]] goto fail;
  if ((err = literal(p, end, '-')) != ParseError::None) [[unlikely]] goto fail;
  if ((err = field2(p, end, 1, 31, day)) != ParseError::None) [[unlikely]] goto fail;

  // Step 6: the date/time separator.
  if (p == end) [[unlikely]] {
    err = ParseError::TooShort;
    goto fail;
  }
  if (*p != 'T' && *p != 't' && *p != ' ') [[unlikely]] {
    err = ParseError::Invalid;
    goto fail;
  }
  ++p;

  // Steps 7-11: "hh:mm:ss"; second 60 is a leap second.
  if ((err = field2(p, end, 0, 23, hour)) != ParseError::None) [[unlikely]] goto fail;
  if ((err = literal(p, end, ':')) != ParseError::None) [[unlikely]] goto fail;
  if ((err = field2(p, end, 0, 59, minute)) != ParseError::None) [[unlikely]] goto fail;
  if ((err = literal(p, end, ':')) != ParseError::None) [[unlikely]] goto fail;
  if ((err = field2(p, end, 0, 60, second)) != ParseError::None) [[unlikely]] goto fail;

  // Step 12: an optional fraction of at least one digit. Nine digits are
  // kept; any further digits are skipped (truncation).
  if (p != end && *p == '.') {
    ++p;
    if (p == end) [[unlikely]] {
      err = ParseError::TooShort;
      goto fail;
    }
    if (digit(*p) > 9) [[unlikely]] {
      err = ParseError::Invalid;
      goto fail;
    }
    const Byte* const first = p;
    const Byte* const stop = end - p > 9 ? p + 9 : end;
    std::uint32_t f = 0;
    while (p != stop && digit(*p) <= 9) f = f * 10 + digit(*p++);
    nanos = f * kFractionScale[p - first];
    while (p != end && digit(*p) <= 9) ++p;
  }

  // Step 13: "Z", "z" or a signed "hh:mm". The minus sign U+2212 is read as a
  // three-byte literal: a text that stops inside it is too short, a wrong
  // continuation byte is invalid.
  if (p == end) [[unlikely]] {
    err = ParseError::TooShort;
    goto fail;
  }
  if (*p == 'Z' || *p == 'z') {
    ++p;
  } else {
    if (*p == '+') {
      ++p;
    } else if (*p == '-') {
      negative = true;
      ++p;
    } else if (*p == kMinus0) {
      negative = true;
      ++p;
      if ((err = literal(p, end, kMinus1)) != ParseError::None) [[unlikely]] goto fail;
      if ((err = literal(p, end, kMinus2)) != ParseError::None) [[unlikely]] goto fail;
    } else [[unlikely]] {
      err = ParseError::Invalid;
      goto fail;
    }
    if (end - p < 2) [[unlikely]] {
      err = ParseError::TooShort;
      goto fail;
    }
    if ((err = two_digits(p, off_h)) != ParseError::None) [[unlikely]] goto fail;
    p += 2;
    if ((err = literal(p, end, ':')) != ParseError::None) [[unlikely]] goto fail;
    if (end - p < 2) [[unlikely]] {
      err = ParseError::TooShort;
      goto fail;
    }
    {
      // A tens digit 6-9 with a units digit is a minute out of range; any
      // other non-minute pair is invalid.
      const unsigned a = digit(p[0]), b = digit(p[1]);
      if (a > 5 || b > 9) [[unlikely]] {
        err = a <= 9 && b <= 9 ? ParseError::OutOfRange : ParseError::Invalid;
        goto fail;
      }
      off_m = a * 10 + b;
      p += 2;
    }
    offset = static_cast<std::int32_t>(off_h * 3600 + off_m * 60);
    if (offset > kMaxOffset) [[unlikely]] {
      err = ParseError::OutOfRange;
      goto fail;
    }
    if (negative) offset = -offset;
  }

  // Step 14, then the calendar check, which comes after it.
  if (p != end) [[unlikely]] {
    err = ParseError::Trailing;
    goto fail;
  }
  if (day > days_in_month(static_cast<std::int32_t>(year), month)) [[unlikely]] {
    err = ParseError::OutOfRange;
    goto fail;
  }

  if (second == 60) {
    second = 59;
    nanos += static_cast<std::uint32_t>(kNanosPerSecond);
  }

  // Local time minus the offset: at most one day either way, so the date
  // moves by at most one day (possibly into year -1 or 10000).
  {
    std::int32_t y = static_cast<std::int32_t>(year);
    unsigned m = month, d = day;
    sod = static_cast<std::int32_t>(hour * 3600 + minute * 60 + second) - offset;
    if (sod < 0) {
      sod += static_cast<std::int32_t>(kSecondsPerDay);
      if (--d == 0) {
        if (--m == 0) {
          m = 12;
          --y;
        }
        d = days_in_month(y, m);
      }
    } else if (sod >= kSecondsPerDay) {
      sod -= static_cast<std::int32_t>(kSecondsPerDay);
      if (++d > days_in_month(y, m)) {
        d = 1;
        if (++m == 13) {
          m = 1;
          ++y;
        }
      }
    }
    return {{y, static_cast<std::uint8_t>(m), static_cast<std::uint8_t>(d),
             static_cast<std::uint32_t>(sod), nanos},
            ParseError::None};
  }

fail:
  return {{}, err};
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
