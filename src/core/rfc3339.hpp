// The RFC 3339 date-time form read by str_to_date and written by date_to_str.
//
// The reader takes UTF-8 bytes in one left-to-right pass, never reads past
// the end and never allocates. The first failure decides the error kind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/calendar.hpp"
#include "core/rfc3339_swar.hpp"

namespace moxen::core {

enum class ParseError : std::uint8_t {
  None = 0,
  OutOfRange,  // a field or the offset outside its range, or no such date
  Invalid,     // a byte that the form does not allow at its place
  TooShort,    // the text ends where more is required
  Trailing,    // bytes left after a complete date-time
};

struct ParseResult {
  UtcDateTime value;  // meaningful only when error == ParseError::None
  ParseError error;
};

// Reads "YYYY-MM-DD(T|t| )hh:mm:ss[.f+](Z|z|(+|-|U+2212)hh:mm)" step by step
// and returns the UTC instant it denotes, or the first error met. Years 0000
// to 9999 are read; after the offset is applied the result may lie in year -1
// or 10000.
ParseResult parse_rfc3339_stepwise(std::string_view text) noexcept;

// The same, with the usual text read a word at a time inline.
[[gnu::always_inline]] inline ParseResult parse_rfc3339(std::string_view text) noexcept {
  UtcDateTime value;
  if (rfc3339_swar::read_usual(text, value)) [[likely]] return {value, ParseError::None};
  return parse_rfc3339_stepwise(text);
}

// Longest text format_rfc3339 writes: "YYYY-MM-DDThh:mm:ss.ffffff+00:00".
inline constexpr std::size_t kRfc3339MaxLength = 32;

// The text of `value` is "YYYY-MM-DDThh:mm:ss[.mmm|.uuuuuu]+00:00": three
// fraction digits when the value is a whole number of milliseconds, six
// otherwise, none when it is a whole second; nanos below a whole microsecond
// are dropped. The year must be in [0, 9999].

// The length of that text: 25, 29 or 32.
constexpr std::size_t rfc3339_length(const UtcDateTime& value) noexcept {
  const std::uint32_t micros = value.nanos % static_cast<std::uint32_t>(kNanosPerSecond) / 1000;
  return micros == 0 ? 25 : micros % 1000 == 0 ? 29 : 32;
}

// Writes the text into out[0, rfc3339_length(value)), and nothing else: a
// caller can write it straight into the string object that returns it.
void write_rfc3339(const UtcDateTime& value, char* out) noexcept;

// Writes the text into `out` and returns its length.
inline std::size_t format_rfc3339(const UtcDateTime& value, char (&out)[kRfc3339MaxLength]) noexcept {
  write_rfc3339(value, out);
  return rfc3339_length(value);
}

}  // namespace moxen::core
