// ms_to_date, now_date, now_ms and truncate_to_day.
#include "../boundary/function.hpp"
#include "../boundary/messages.hpp"
#include "../core/timestamp.hpp"
#include "helpers.hpp"

namespace moxen::helpers {
namespace {

inline constexpr Signature<1> kMsToDate{"ms_to_date", {"ts"}};
inline constexpr Signature<1> kTruncateToDay{"truncate_to_day", {"date"}};

Result<core::UtcDateTime> ms_to_date_body(std::int64_t ts) noexcept {
  const std::optional<core::UtcDateTime> d = core::from_unix_millis(ts);
  if (!d) [[unlikely]] return ErrorValue::make(msg::kTimestampConversion);
  return *d;
}

Result<core::UtcDateTime> truncate_to_day_body(core::UtcDateTime date) noexcept {
  const std::optional<core::UtcDateTime> d = core::truncate_to_day(date);
  if (!d) [[unlikely]] return ErrorValue::make(msg::kNanosecondLimit);
  return *d;
}

// A clock that cannot be read raises OSError with its errno; a reading the
// result cannot hold (outside the calendar, or a broken nanosecond part) is
// the same failure as a timestamp that makes no date-time.
Result<core::UtcDateTime> now_date_body() noexcept {
  const core::ClockReading r = core::read_realtime_clock();
  if (r.error != 0) [[unlikely]] return ErrorValue::from_errno(r.error);
  const std::optional<core::UtcDateTime> d = core::from_clock_reading(r);
  if (!d) [[unlikely]] return ErrorValue::make(msg::kTimestampConversion);
  return *d;
}

Result<std::int64_t> now_ms_body() noexcept {
  const core::ClockReading r = core::read_realtime_clock();
  if (r.error != 0) [[unlikely]] return ErrorValue::from_errno(r.error);
  const std::optional<std::int64_t> ms = core::to_unix_millis(r);
  if (!ms) [[unlikely]] return ErrorValue::make(msg::kTimestampConversion);
  return *ms;
}

}  // namespace

PyObject* ms_to_date(PyObject* m, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) noexcept {
  return entry<kMsToDate, ms_to_date_body, kind::Int64>(m, args, nargsf, kwnames);
}

PyObject* truncate_to_day(PyObject* m, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) noexcept {
  return entry<kTruncateToDay, truncate_to_day_body, kind::DateTime>(m, args, nargsf, kwnames);
}

PyObject* now_date(PyObject* m, PyObject* unused) noexcept { return entry_noargs<now_date_body>(m, unused); }

PyObject* now_ms(PyObject* m, PyObject* unused) noexcept { return entry_noargs<now_ms_body>(m, unused); }

}  // namespace moxen::helpers
