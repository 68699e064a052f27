// str_to_date and date_to_str: RFC 3339 text to UTC datetimes and back.
#pragma once

#include "boundary/parse_error.hpp"
#include "boundary/function.hpp"
#include "boundary/messages.hpp"
#include "boundary/object.hpp"
#include "core/rfc3339.hpp"
#include "state/datetime.hpp"

namespace moxen::helpers {

// Every text that the word-at-a-time reader does not take, read step by
// step; apart, so that the usual text's fields never meet this one's at a
// join and go into the datetime's words straight from the registers they
// were read into.
MOXEN_NOINLINE inline PyObject* str_to_date_stepwise(std::string_view s) noexcept {
  const core::ParseResult r = core::parse_rfc3339_stepwise(s);
  if (r.error != core::ParseError::None) [[unlikely]] return raise(ErrorValue::make(msg::parse_error(r.error)));
  return convert::from_utc_datetime(r.value);
}

// The same outcome as parse_rfc3339 and the Result's conversion, with the
// usual text read, checked and filled into the new datetime in one place.
inline Ref str_to_date_body(std::string_view s) noexcept {
  core::UtcDateTime value;
  if (core::rfc3339_swar::read_usual(s, value)) [[likely]] return Ref::steal(convert::from_utc_datetime(value));
  return Ref::steal(str_to_date_stepwise(s));
}

// The argument arrives as the writer's fields, two words: they are all that
// lives across the string's allocation.
inline auto date_to_str_body(core::Rfc3339Fields d) noexcept {
  return AsciiText{core::rfc3339_length(d), [d](char* out) noexcept { core::write_rfc3339(d, out); }};
}

using str_to_date = Function<"str_to_date", "字符串转日期", str_to_date_body, Param<"s", arg::Text>>;
using date_to_str = Function<"date_to_str", "日期转字符串", date_to_str_body, Param<"d", arg::DateTimeTextFields>>;

}  // namespace moxen::helpers
