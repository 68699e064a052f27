// Date-times at moxen's boundary: the converters that use the datetime C
// API, whose handle is moxen's process state (datetime.cpp). Only moxen
// calls them; a companion converts date-times through moxen's C interface
// (datetime_from_python), which calls them in moxen.
#pragma once

#include "boundary/error.hpp"
#include "boundary/function.hpp"
#include "boundary/python.hpp"
#include "core/calendar.hpp"
#include "core/rfc3339.hpp"

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace moxen::convert::detail {

// Whether datetimes are read and filled in place: on the interpreters whose
// PyDateTime_DateTime datetime.cpp was written for (3.10 to 3.15) and on
// little-endian machines, for which the words below are assembled. Elsewhere
// every argument goes through the checks of utc_datetime_checked and every
// result through the C API's constructor.
inline constexpr bool kFillInPlace = PY_VERSION_HEX >= 0x030A0000 && PY_VERSION_HEX < 0x03100000 &&
                                     std::endian::native == std::endian::little;

// Where a PyDateTime_DateTime holds what is read and filled in place: the
// flag of an aware datetime, the ten data bytes right after it, and the zone,
// which only an aware datetime has. datetime.cpp holds them to datetime.h.
inline constexpr std::size_t kHasTzinfoAt = sizeof(PyObject) + sizeof(Py_hash_t);
inline constexpr std::size_t kDataAt = kHasTzinfoAt + 1;
inline constexpr std::size_t kTzinfoAt = kHasTzinfoAt + 16;

// The two objects of the datetime C API that the inline reader compares
// with and the fill uses, kept beside the API handle when it is fetched
// (null before; the zone is stored first, so a fill that finds the type
// finds the zone). The reader only compares them, so it loads them without
// ordering.
struct DateTimeObjects {
  std::atomic<PyTypeObject*> type{nullptr};  // datetime.datetime
  std::atomic<PyObject*> utc{nullptr};       // datetime.timezone.utc
};

}  // namespace moxen::convert::detail

namespace moxen::state {
extern convert::detail::DateTimeObjects g_datetime_objects;
}  // namespace moxen::state

namespace moxen::convert {

namespace detail {

// Every argument that the inline reader does not take: subclasses, naive
// datetimes, other zones, other objects, the first read of the process.
bool utc_datetime_checked(PyObject* o, core::UtcDateTime& out) noexcept;
// A datetime whose fields its own constructor refuses (one made from forged
// pickled bytes): the constructor's error for those fields.
MOXEN_COLD bool refuse_fields(core::Rfc3339Fields fields) noexcept;

}  // namespace detail

namespace detail {

// The data bytes of the usual argument, an exact datetime whose zone is the
// UTC singleton, read in the caller; null for every other (and wherever the
// layout is not the one checked at build time), which goes through the checks.
inline const unsigned char* usual_datetime_data(PyObject* o) noexcept {
  if constexpr (kFillInPlace) {
    const auto* base = reinterpret_cast<const unsigned char*>(o);
    if (Py_IS_TYPE(o, state::g_datetime_objects.type.load(std::memory_order_relaxed)) && base[kHasTzinfoAt] != 0)
        [[likely]] {
      PyObject* tz;
      std::memcpy(&tz, base + kTzinfoAt, sizeof tz);
      if (tz == state::g_datetime_objects.utc.load(std::memory_order_relaxed)) [[likely]] return base + kDataAt;
    }
  }
  return nullptr;
}

}  // namespace detail

// UtcDateTime: a datetime.datetime whose tzinfo equals datetime.timezone.utc.
// The usual argument is read from its data bytes: the year (high byte
// first), month, day, hour, minute, second and the microsecond (three bytes,
// high byte first).
inline bool utc_datetime(PyObject* o, core::UtcDateTime& out) noexcept {
  if (const unsigned char* data = detail::usual_datetime_data(o)) [[likely]] {
    const std::uint32_t micros = std::uint32_t{data[7]} << 16 | std::uint32_t{data[8]} << 8 | data[9];
    out = {std::int32_t{data[0]} << 8 | data[1], data[2], data[3], data[4], data[5], data[6], micros * 1000};
    return true;
  }
  // Through a value of its own, so that `out`, which the caller may keep in
  // registers, never has its address taken.
  core::UtcDateTime checked;
  if (!detail::utc_datetime_checked(o, checked)) [[unlikely]] return false;
  out = checked;
  return true;
}

// The same argument as the fields its text is written from (date_to_str):
// the usual one read as two words, the first seven data bytes with the year
// turned to native order and the microsecond's three bytes, so that nothing
// but two registers lives from here to the writer. Fields outside the
// writer's ranges (a datetime forged from pickled bytes) are refused.
inline bool utc_datetime_text_fields(PyObject* o, core::Rfc3339Fields& out) noexcept {
  if (const unsigned char* data = detail::usual_datetime_data(o)) [[likely]] {
    std::uint64_t word;  // data[0..7]: year high and low, month, day, hour, minute, second, ...
    std::uint32_t last;  // data[6..9]: second, then the microsecond high byte first
    std::memcpy(&word, data, sizeof word);
    std::memcpy(&last, data + 6, sizeof last);
    out = {(word & 0x00FF'FFFF'FFFF'0000) | __builtin_bswap16(static_cast<std::uint16_t>(word)),
           __builtin_bswap32(last) & 0xFF'FFFF};
  } else {
    core::UtcDateTime checked;
    if (!detail::utc_datetime_checked(o, checked)) [[unlikely]] return false;
    out = core::rfc3339_fields(checked);
  }
  if (!core::rfc3339_fields_in_range(out)) [[unlikely]] return detail::refuse_fields(out);
  return true;
}

namespace detail {

// A datetime's ten data bytes as the fill writes them, with the bytes around
// them: `head` is hastzinfo (1) then data[0..6] (year high and low, month,
// day, hour, minute, second), `tail` data[7..9] (the microsecond, high byte
// first) then fold (0) and the padding before tzinfo (0).
struct DateTimeWords {
  std::uint64_t head;
  std::uint64_t tail;
};

// The year's two data bytes, high byte first, as a little-endian half-word.
constexpr std::uint16_t big_endian_year(std::int32_t year) noexcept {
  return __builtin_bswap16(static_cast<std::uint16_t>(year));
}

// The microsecond's three data bytes, high byte first, from nanoseconds
// below one second (a microsecond below 2^24).
constexpr std::uint32_t big_endian_micros(std::uint32_t nanos) noexcept { return __builtin_bswap32(nanos / 1000) >> 8; }

// The words of v, a value new_datetime_in_place can take: year 1 to 9999,
// no leap second. Put together in registers, in the caller, from whatever v
// was computed from: nothing but these two words lives across the allocation.
constexpr DateTimeWords datetime_words(core::UtcDateTime v) noexcept {
  const std::uint64_t head = 1 | std::uint64_t{big_endian_year(v.year)} << 8 | std::uint64_t{v.month} << 24 |
                             std::uint64_t{v.day} << 32 | std::uint64_t{v.hour} << 40 | std::uint64_t{v.minute} << 48 |
                             std::uint64_t{v.second} << 56;
  return {head, big_endian_micros(v.nanos)};
}
static_assert(datetime_words({2024, 1, 2, 3, 4, 5, 123'456'789}).head == 0x05'04'03'02'01'E8'07'01 &&
              datetime_words({2024, 1, 2, 3, 4, 5, 123'456'789}).tail == 0x40'E2'01);

// A new datetime in UTC filled in place from its words (kFillInPlace only);
// nullptr with the allocation error set.
PyObject* new_datetime_in_place(DateTimeWords words) noexcept;

// Every other result: a year outside 1 to 9999 (the interpreter's ValueError),
// a leap second (second 59 and the warning), or any value where the fill is
// not used.
MOXEN_COLD PyObject* new_datetime_by_constructor(core::UtcDateTime v) noexcept;

}  // namespace detail

// A new aware datetime in datetime.timezone.utc, microseconds truncated:
// every field in its range and the day in its month; a year outside 1 to 9999
// raises the interpreter's ValueError. A leap second shows as second 59 and
// issues a UserWarning; a warning that raises goes to sys.unraisablehook and
// the datetime is still returned. Inline, so that the words of the usual
// result are put together where the value is made, and only they are passed.
inline PyObject* from_utc_datetime(core::UtcDateTime v) noexcept {
  if (detail::kFillInPlace && static_cast<std::uint32_t>(v.year - 1) < 9999u && v.nanos < core::kNanosPerSecond)
      [[likely]] {
    return detail::new_datetime_in_place(detail::datetime_words(v));
  }
  return detail::new_datetime_by_constructor(v);
}

}  // namespace moxen::convert

namespace moxen {

namespace arg {
using DateTime = Converter<core::UtcDateTime, convert::utc_datetime>;
using DateTimeTextFields = Converter<core::Rfc3339Fields, convert::utc_datetime_text_fields>;
}  // namespace arg

// The result of a date-time body. The overload is on the Result, whose
// namespace is this one, so that the binder's call finds it where a row is
// used; an overload on the bare date-time would have to be declared before
// the binder, as the date-time's own namespace is the core's.
// The error is moved out before it is raised, so that the Result's address
// never leaves this function: the compiler then keeps it in registers, and
// knows after the datetime's allocation that it holds no error to destroy.
inline PyObject* to_python(Result<core::UtcDateTime> r) noexcept {
  if (!r.ok()) [[unlikely]] {
    const ErrorValue error = std::move(r.error());
    return raise(error);
  }
  return convert::from_utc_datetime(r.value());
}

}  // namespace moxen
