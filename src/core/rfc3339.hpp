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

// The fields the text is written from, in two registers: `word` holds the
// year (bits 0-15), month, day, hour, minute and second (a leap second as
// 60) a byte each from bit 16 up, `micros` the microsecond. A caller that
// allocates between the length and the writing keeps only these two across
// the allocation, not seven fields.
struct Rfc3339Fields {
  std::uint64_t word;
  std::uint32_t micros;

  constexpr unsigned year() const noexcept { return static_cast<unsigned>(word & 0xFFFF); }
  // Byte `at` of the word: 2 the month, 3 the day, 4 the hour, 5 the minute, 6 the second.
  constexpr unsigned byte(unsigned at) const noexcept { return static_cast<unsigned>(word >> (8 * at)) & 0xFFu; }
};

// The fields of `value` (nanos below a whole microsecond dropped).
constexpr Rfc3339Fields rfc3339_fields(const UtcDateTime& value) noexcept {
  const bool leap = value.nanos >= kNanosPerSecond;
  const std::uint32_t nanos = leap ? value.nanos - static_cast<std::uint32_t>(kNanosPerSecond) : value.nanos;
  const std::uint64_t word = static_cast<std::uint16_t>(value.year) | std::uint64_t{value.month} << 16 |
                             std::uint64_t{value.day} << 24 | std::uint64_t{value.hour} << 32 |
                             std::uint64_t{value.minute} << 40 | (std::uint64_t{value.second} + leap) << 48;
  return {word, nanos / 1000};
}

// Whether the writer may be given those fields: each in the range a datetime's
// constructor holds it to (the second 60 of a leap second too). A datetime
// made from pickled bytes may hold any byte in every field but its month,
// and the writer reads a table of digit pairs at each field.
constexpr bool rfc3339_fields_in_range(Rfc3339Fields fields) noexcept {
  return fields.year() - 1u < 9999u && fields.byte(2) - 1u < 12u && fields.byte(3) - 1u < 31u &&
         fields.byte(4) < 24u && fields.byte(5) < 60u && fields.byte(6) <= 60u && fields.micros < 1'000'000u;
}

// The length of the text of those fields: 25, 29 or 32.
constexpr std::size_t rfc3339_length(Rfc3339Fields fields) noexcept {
  return fields.micros == 0 ? 25 : fields.micros % 1000 == 0 ? 29 : 32;
}

// Writes the text of those fields into out[0, rfc3339_length(fields)), and
// nothing else: a caller can write it straight into the string object that
// returns it.
void write_rfc3339(Rfc3339Fields fields, char* out) noexcept;

// Writes the text of `value` into `out` and returns its length.
inline std::size_t format_rfc3339(const UtcDateTime& value, char (&out)[kRfc3339MaxLength]) noexcept {
  const Rfc3339Fields fields = rfc3339_fields(value);
  write_rfc3339(fields, out);
  return rfc3339_length(fields);
}

}  // namespace moxen::core
