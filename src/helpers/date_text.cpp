// str_to_date and date_to_str: RFC 3339 text to UTC datetimes and back.
#include "../boundary/function.hpp"
#include "../boundary/messages.hpp"
#include "../core/rfc3339.hpp"
#include "helpers.hpp"

namespace moxen::helpers {
namespace {

// Each entry pairs a signature with a body and one argument kind, so the bodies see only converted
// C++ values; parsing can end in an ErrorValue, while formatting has no failure path.
inline constexpr Signature<1> kStrToDate{"str_to_date", {"s"}};
inline constexpr Signature<1> kDateToStr{"date_to_str", {"d"}};

Result<core::UtcDateTime> str_to_date_body(std::string_view s) noexcept {
  const core::ParseResult r = core::parse_rfc3339(s);
  if (r.error != core::ParseError::None) [[unlikely]] return ErrorValue::make(msg::parse_error(r.error));
  return r.value;
}

AsciiBuffer<core::kRfc3339MaxLength> date_to_str_body(core::UtcDateTime d) noexcept {
  AsciiBuffer<core::kRfc3339MaxLength> out;
  // format_rfc3339 is given no bound, so the buffer is sized for the longest text; the length it
  // returns goes into size, which tells how much of the buffer is text.
  out.size = core::format_rfc3339(d, out.data);
  return out;
}

}  // namespace

PyObject* str_to_date(PyObject* m, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) noexcept {
  return entry<kStrToDate, str_to_date_body, kind::Text>(m, args, nargsf, kwnames);
}

PyObject* date_to_str(PyObject* m, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) noexcept {
  return entry<kDateToStr, date_to_str_body, kind::DateTime>(m, args, nargsf, kwnames);
}

}  // namespace moxen::helpers
