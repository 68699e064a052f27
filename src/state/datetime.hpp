// Date-times at moxen's boundary: the converters that use the datetime C
// API, whose handle is moxen's process state (datetime.cpp). Only moxen
// calls them; a companion converts date-times through moxen's C interface
// (datetime_from_python), which calls them in moxen.
#pragma once

#include "boundary/error.hpp"
#include "boundary/function.hpp"
#include "boundary/python.hpp"
#include "core/calendar.hpp"

namespace moxen::convert {

// UtcDateTime: a datetime.datetime whose tzinfo equals datetime.timezone.utc.
bool utc_datetime(PyObject* o, core::UtcDateTime& out) noexcept;

// A new aware datetime in datetime.timezone.utc, microseconds truncated:
// every field in its range and the day in its month; a year outside 1 to 9999
// raises the interpreter's ValueError. A leap second shows as second 59 and
// issues a UserWarning; a warning that raises goes to sys.unraisablehook and
// the datetime is still returned. Taken by value: its 16 bytes travel in two
// registers, never through memory written one field at a time and read back
// a word at a time (a store-forwarding stall on every call).
PyObject* from_utc_datetime(core::UtcDateTime v) noexcept;

}  // namespace moxen::convert

namespace moxen {

namespace arg {
using DateTime = Converter<core::UtcDateTime, convert::utc_datetime>;
}  // namespace arg

// The result of a date-time body. The overload is on the Result, whose
// namespace is this one, so that the binder's call finds it where a row is
// used; an overload on the bare date-time would have to be declared before
// the binder, as the date-time's own namespace is the core's.
inline PyObject* to_python(Result<core::UtcDateTime> r) noexcept {
  if (!r.ok()) [[unlikely]] return raise(r.error());
  return convert::from_utc_datetime(r.value());
}

}  // namespace moxen
