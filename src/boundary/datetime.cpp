// Date-times at the boundary: everything that touches the datetime C API.
//
// datetime.h gives every translation unit that includes it its own copy of
// the API handle; this file is the only one that includes it, and it keeps
// the one handle of the process. It is process state, so it is part of moxen
// alone: a companion converts date-times through moxen's C interface.
#include "boundary/convert.hpp"  // first: Python.h before datetime.h

#include <datetime.h>

#include <atomic>
#include <cstring>

#include "boundary/interpreter.hpp"
#include "boundary/object.hpp"

namespace moxen::state {

// The datetime C API of the interpreter that owns moxen, once fetched.
std::atomic<PyDateTime_CAPI*> g_datetime_api{nullptr};

}  // namespace moxen::state

namespace moxen::convert {
namespace {

using state::g_datetime_api;

// Imports the capsule "datetime.datetime_CAPI" in the interpreter that owns
// moxen, and only there: another interpreter's datetime module, and the API
// block its capsule owns, may go away with that interpreter. The capsule is
// kept for the rest of the process, so the block outlives every use.
MOXEN_COLD PyDateTime_CAPI* fetch_datetime_api() noexcept {
  if (!in_owning_interpreter()) [[unlikely]] {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_ImportError, msg::kDatetimeNotOwner);
    return nullptr;
  }
  Ref module = Ref::steal(PyImport_ImportModule("datetime"));
  if (!module) return nullptr;  // the interpreter's ImportError
  Ref capsule = Ref::steal(PyObject_GetAttrString(module.get(), "datetime_CAPI"));
  if (!capsule) return nullptr;
  auto* api = static_cast<PyDateTime_CAPI*>(PyCapsule_GetPointer(capsule.get(), PyDateTime_CAPSULE_NAME));
  if (api == nullptr) return nullptr;
  PyDateTime_CAPI* expected = nullptr;
  if (!g_datetime_api.compare_exchange_strong(expected, api)) return expected;
  (void)capsule.release();  // held for the life of the process
  return api;
}

// The datetime C API, imported on first use; nullptr with an exception set
// when the interpreter cannot provide it.
inline PyDateTime_CAPI* datetime_api() noexcept {
  PyDateTime_CAPI* api = g_datetime_api.load(std::memory_order_acquire);
  return api != nullptr ? api : fetch_datetime_api();
}

MOXEN_COLD bool raise_naive() noexcept {
  PyErr_SetString(PyExc_TypeError, msg::kNaiveDateTime);
  return false;
}

MOXEN_COLD bool raise_not_utc() noexcept {
  PyErr_SetString(PyExc_ValueError, msg::kNotUtc);
  return false;
}

// Asks `tz == datetime.timezone.utc` with tz's own equality first.
MOXEN_COLD bool check_zone_equality(PyObject* tz, PyObject* utc) noexcept {
  Ref eq = Ref::steal(PyObject_RichCompare(tz, utc, Py_EQ));
  if (!eq) return false;
  const int truth = PyObject_IsTrue(eq.get());
  if (truth < 0) return false;
  return truth == 1 ? true : raise_not_utc();
}

MOXEN_COLD void warn_leap_second(PyObject* result) noexcept {
  if (PyErr_WarnEx(PyExc_UserWarning, msg::kLeapSecondIgnored, 0) < 0) PyErr_WriteUnraisable(result);
}

// A new datetime.datetime in UTC with fold 0, filled in exactly as the C
// API's constructor fills it. The constructor's checks are skipped because a
// valid DateTimeFields value in years 1..9999 is a valid date and time; this
// saves a third of the cost of every datetime result.
// The layout of PyDateTime_DateTime that new_utc_datetime writes is the
// interpreter's own, checked against CPython 3.10 to 3.13 (and compared with
// the constructor's results by the test suite on each). Any other version
// goes through the constructor.
constexpr bool kFillInPlace = PY_VERSION_HEX >= 0x030A0000 && PY_VERSION_HEX < 0x030E0000;

inline PyObject* new_utc_datetime(PyDateTime_CAPI* api, const core::DateTimeFields& v, std::uint32_t micros) noexcept {
  PyTypeObject* type = api->DateTimeType;
  auto* self = reinterpret_cast<PyDateTime_DateTime*>(type->tp_alloc(type, /*aware=*/1));
  if (self == nullptr) [[unlikely]] return nullptr;
  const auto year = static_cast<unsigned>(v.year);
  self->hashcode = -1;
  self->hastzinfo = 1;
  self->data[0] = static_cast<unsigned char>(year >> 8);
  self->data[1] = static_cast<unsigned char>(year & 0xFF);
  self->data[2] = v.month;
  self->data[3] = v.day;
  self->data[4] = v.hour;
  self->data[5] = v.minute;
  self->data[6] = v.second;
  self->data[7] = static_cast<unsigned char>(micros >> 16);
  self->data[8] = static_cast<unsigned char>((micros >> 8) & 0xFF);
  self->data[9] = static_cast<unsigned char>(micros & 0xFF);
  self->fold = 0;
  self->tzinfo = Py_NewRef(api->TimeZone_UTC);
  return reinterpret_cast<PyObject*>(self);
}

}  // namespace

bool utc_datetime(PyObject* o, core::UtcDateTime& out) noexcept {
  PyDateTime_CAPI* api = datetime_api();
  if (api == nullptr) [[unlikely]] return false;
  if (!PyObject_TypeCheck(o, api->DateTimeType)) [[unlikely]] return raise_type_mismatch(o, msg::kDateTimeLabel);
  if (!_PyDateTime_HAS_TZINFO(o)) [[unlikely]] return raise_naive();
  PyObject* tz = reinterpret_cast<PyDateTime_DateTime*>(o)->tzinfo;
  // The UTC singleton answers its own equality with True; only other zones are asked.
  if (tz != api->TimeZone_UTC && !check_zone_equality(tz, api->TimeZone_UTC)) [[unlikely]] return false;
  const unsigned hour = PyDateTime_DATE_GET_HOUR(o);
  const unsigned minute = PyDateTime_DATE_GET_MINUTE(o);
  const unsigned second = PyDateTime_DATE_GET_SECOND(o);
  out = core::UtcDateTime{
      .year = PyDateTime_GET_YEAR(o),
      .month = static_cast<std::uint8_t>(PyDateTime_GET_MONTH(o)),
      .day = static_cast<std::uint8_t>(PyDateTime_GET_DAY(o)),
      .second_of_day = hour * 3600 + minute * 60 + second,
      .nanos = static_cast<std::uint32_t>(PyDateTime_DATE_GET_MICROSECOND(o)) * 1000u,
  };
  return true;
}

PyObject* from_fields(const core::DateTimeFields& v) noexcept {
  PyDateTime_CAPI* api = datetime_api();
  if (api == nullptr) [[unlikely]] return nullptr;
  const bool leap = v.nanos >= core::kNanosPerSecond;
  const std::uint32_t nanos = leap ? v.nanos - static_cast<std::uint32_t>(core::kNanosPerSecond) : v.nanos;
  PyObject* result = kFillInPlace && v.year >= 1 && v.year <= 9999
                         ? new_utc_datetime(api, v, nanos / 1000)
                         : api->DateTime_FromDateAndTimeAndFold(v.year, v.month, v.day, v.hour, v.minute, v.second,
                                                                static_cast<int>(nanos / 1000), api->TimeZone_UTC, 0,
                                                                api->DateTimeType);  // raises the interpreter's ValueError for the year
  if (leap && result != nullptr) [[unlikely]] warn_leap_second(result);
  return result;
}

PyObject* from_utc_datetime(const core::UtcDateTime& v) noexcept {
  return from_fields({v.year, v.month, v.day, static_cast<std::uint8_t>(v.hour()), static_cast<std::uint8_t>(v.minute()),
                      static_cast<std::uint8_t>(v.second()), v.nanos});
}

}  // namespace moxen::convert
