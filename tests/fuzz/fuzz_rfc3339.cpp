// libFuzzer target for the date-time reader. On every input: no crash or
// undefined behaviour, a known error kind, the inline path and the
// step-by-step reader agreeing, and for every accepted text a value
// whose fields are in range, which denotes the instant the text spells out
// (read again here from the fixed places of an accepted text),
// and which the writer turns into text that reads back as the same value at
// microsecond resolution.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/calendar.hpp"
#include "core/rfc3339.hpp"

namespace {

using namespace moxen::core;

void require(bool ok) {
  if (!ok) __builtin_trap();
}

unsigned num(std::string_view s, std::size_t at, std::size_t width) {
  unsigned v = 0;
  for (std::size_t i = 0; i < width; ++i) v = v * 10 + static_cast<unsigned>(s[at + i] - '0');
  return v;
}

// Seconds since the epoch of an accepted text, read from its fixed places:
// the local date and time, then the offset at the end of the text.
std::int64_t instant_of_text(std::string_view s) {
  const unsigned second = num(s, 17, 2);
  std::int64_t t = days_from_civil(static_cast<std::int32_t>(num(s, 0, 4)), num(s, 5, 2), num(s, 8, 2)) *
                       kSecondsPerDay +
                   num(s, 11, 2) * 3600 + num(s, 14, 2) * 60 + (second == 60 ? 59 : second);
  const char last = s.back();
  if (last != 'Z' && last != 'z') {
    const std::size_t n = s.size();
    const std::int64_t offset = num(s, n - 5, 2) * 3600 + num(s, n - 2, 2) * 60;
    t -= s[n - 6] == '+' ? offset : -offset;
  }
  return t;
}

// Nanoseconds of an accepted text: up to nine fraction digits, scaled.
std::uint32_t nanos_of_text(std::string_view s) {
  std::uint32_t nanos = 0, scale = 1'000'000'000;
  if (s[19] == '.') {
    for (std::size_t i = 20; i < s.size() && s[i] >= '0' && s[i] <= '9' && scale > 1; ++i) {
      scale /= 10;
      nanos += static_cast<std::uint32_t>(s[i] - '0') * scale;
    }
  }
  return nanos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const ParseResult r = parse_rfc3339(text);
  // The inline word-at-a-time path leaves unusual texts to the step-by-step
  // reader; on its own, that reader gives the same answer for every text.
  const ParseResult stepwise = parse_rfc3339_stepwise(text);
  require(stepwise.error == r.error);
  require(r.error != ParseError::None || stepwise.value == r.value);
  switch (r.error) {
    case ParseError::None:
      break;
    case ParseError::OutOfRange:
    case ParseError::Invalid:
    case ParseError::TooShort:
    case ParseError::Trailing:
      return 0;
    default:
      __builtin_trap();
  }

  const UtcDateTime& v = r.value;
  require(v.year >= -1 && v.year <= 10000);
  require(v.month >= 1 && v.month <= 12);
  require(v.day >= 1 && v.day <= days_in_month(v.year, v.month));
  require(v.hour < 24 && v.minute < 60 && v.second < 60);
  require(v.nanos < 2 * kNanosPerSecond);
  require(!v.is_leap_second() || v.second == 59);
  require(text.size() >= 20);
  require(v.day_number() * kSecondsPerDay + v.second_of_day() == instant_of_text(text));
  require(v.is_leap_second() == (num(text, 17, 2) == 60));
  require(v.nanos % kNanosPerSecond == nanos_of_text(text));

  if (v.year < 0 || v.year > 9999) return 0;
  char out[kRfc3339MaxLength];
  const std::size_t n = format_rfc3339(v, out);
  require(n >= 25 && n <= kRfc3339MaxLength);
  const ParseResult again = parse_rfc3339({out, n});
  require(again.error == ParseError::None);
  UtcDateTime want = v;
  want.nanos = v.nanos / 1000 * 1000;
  require(again.value == want);
  return 0;
}
