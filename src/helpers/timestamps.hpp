// ms_to_date, now_date, now_ms and truncate_to_day.
#pragma once

#include "boundary/function.hpp"
#include "boundary/messages.hpp"
#include "core/timestamp.hpp"
#include "state/datetime.hpp"

namespace moxen::helpers {

inline Result<core::UtcDateTime> ms_to_date_body(std::int64_t ts) noexcept {
  return or_error(core::from_unix_millis(ts), msg::kTimestampConversion);
}

inline Result<core::UtcDateTime> truncate_to_day_body(core::UtcDateTime date) noexcept {
  return or_error(core::truncate_to_day(date), msg::kNanosecondLimit);
}

// A clock that cannot be read raises OSError with its errno; a reading the
// result cannot hold (outside the calendar, or a broken nanosecond part) is
// the same failure as a timestamp that makes no date-time.
inline Result<core::UtcDateTime> now_date_body() noexcept {
  const core::ClockReading r = core::read_realtime_clock();
  if (r.error != 0) [[unlikely]] return ErrorValue::from_errno(r.error);
  return or_error(core::from_clock_reading(r), msg::kTimestampConversion);
}

inline Result<std::int64_t> now_ms_body() noexcept {
  const core::ClockReading r = core::read_realtime_clock();
  if (r.error != 0) [[unlikely]] return ErrorValue::from_errno(r.error);
  return or_error(core::to_unix_millis(r), msg::kTimestampConversion);
}

using truncate_to_day = Function<"truncate_to_day", "截断日期到天", truncate_to_day_body, Param<"date", arg::DateTime>>;
using ms_to_date = Function<"ms_to_date", "时间戳转日期", ms_to_date_body, Param<"ts", arg::Int64>>;
using now_date = Function<"now_date", "获取当前时间", now_date_body>;
using now_ms = Function<"now_ms", "获取当前时间戳", now_ms_body>;

}  // namespace moxen::helpers
