// str_to_date and date_to_str: RFC 3339 text to UTC datetimes and back.
#pragma once

#include "boundary/parse_error.hpp"
#include "boundary/function.hpp"
#include "boundary/messages.hpp"
#include "core/rfc3339.hpp"
#include "state/datetime.hpp"

namespace moxen::helpers {

inline Result<core::UtcDateTime> str_to_date_body(std::string_view s) noexcept {
  const core::ParseResult r = core::parse_rfc3339(s);
  if (r.error != core::ParseError::None) [[unlikely]] return ErrorValue::make(msg::parse_error(r.error));
  return r.value;
}

// The argument arrives as the writer's fields, two words: they are all that
// lives across the string's allocation.
inline auto date_to_str_body(core::Rfc3339Fields d) noexcept {
  return AsciiText{core::rfc3339_length(d), [d](char* out) noexcept { core::write_rfc3339(d, out); }};
}

using str_to_date = Function<"str_to_date", "字符串转日期", str_to_date_body, Param<"s", arg::Text>>;
using date_to_str = Function<"date_to_str", "日期转字符串", date_to_str_body, Param<"d", arg::DateTimeTextFields>>;

}  // namespace moxen::helpers
