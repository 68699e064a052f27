// The message of each kind of RFC 3339 parse failure, for str_to_date and
// the C interface's text reader.
#pragma once

#include "boundary/error.hpp"
#include "boundary/messages.hpp"
#include "core/rfc3339.hpp"

namespace moxen::msg {

// Never called with ParseError::None.
constexpr const char* parse_error(core::ParseError kind) noexcept {
  switch (kind) {
    case core::ParseError::OutOfRange: return kParseOutOfRange;
    case core::ParseError::Invalid: return kParseInvalid;
    case core::ParseError::TooShort: return kParseTooShort;
    case core::ParseError::Trailing: return kParseTrailing;
    case core::ParseError::None: break;
  }
  fail(kNoParseError);
}
}  // namespace moxen::msg
