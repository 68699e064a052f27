// The RFC 3339 date-time form read by str_to_date and written by date_to_str.
//
// The reader takes UTF-8 bytes in one left-to-right pass, never reads past
// the end and never allocates. The first failure decides the error kind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/calendar.hpp"
#include "core/rfc3339_words.hpp"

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
inline ParseResult parse_rfc3339(std::string_view text) noexcept {
  UtcDateTime value;
  if (rfc3339_words::read_usual(text, value)) [[likely]] return {value, ParseError::None};
  return parse_rfc3339_stepwise(text);
}

// Longest text format_rfc3339 writes: "YYYY-MM-DDThh:mm:ss.ffffff+00:00".
inline constexpr std::size_t kRfc3339MaxLength = 32;

// Writes `value` as "YYYY-MM-DDThh:mm:ss[.mmm|.uuuuuu]+00:00" into `out` and
// returns the length. The year must be in [0, 9999]; nanos below a whole
// microsecond are dropped. Three fraction digits when the value is a whole
// number of milliseconds, six otherwise, none when it is a whole second.
std::size_t format_rfc3339(const UtcDateTime& value, char (&out)[kRfc3339MaxLength]) noexcept;

}  // namespace moxen::core
