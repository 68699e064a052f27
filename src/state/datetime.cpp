// The date-time converters of datetime.hpp: everything that touches the
// datetime C API.
//
// datetime.h gives every translation unit that includes it its own copy of
// the API handle; this file is the only one that includes it, and it keeps
// the one handle of the process. It is process state, so it is part of moxen
// alone: a companion converts date-times through moxen's C interface.
#include "state/datetime.hpp"  // first: Python.h before datetime.h

#include <datetime.h>

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "boundary/convert.hpp"
#include "boundary/object.hpp"
#include "state/interpreter.hpp"

namespace moxen::state {

// The datetime C API of the interpreter that owns moxen, once fetched, and
// the two of its objects that the inline reader of datetime.hpp compares with.
std::atomic<PyDateTime_CAPI*> g_datetime_api{nullptr};
convert::detail::DateTimeObjects g_datetime_objects;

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
  state::g_datetime_objects.utc.store(api->TimeZone_UTC, std::memory_order_release);
  state::g_datetime_objects.type.store(api->DateTimeType, std::memory_order_release);  // last: the fill's sign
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
// valid UtcDateTime value in years 1..9999 is a valid date and time; this
// saves a third of the cost of every datetime result.
// The fill writes the interpreter's own PyDateTime_DateTime, whose layout and
// meaning are those of CPython 3.10 to 3.15 (detail::kFillInPlace): compiled
// against any other version, a result goes through the constructor. On those
// versions the checks below hold the header compiled against to the layout
// the fill was written for, so that a header that moves a field fails to
// compile; the test suite compares the results with the constructor's, field
// by field, on every version.
using detail::kFillInPlace;

static_assert(!kFillInPlace || _PyDateTime_DATETIME_DATASIZE == 10);
static_assert(!kFillInPlace || (std::is_same_v<decltype(PyDateTime_DateTime::hashcode), Py_hash_t> &&
              std::is_same_v<decltype(PyDateTime_DateTime::hastzinfo), char> &&
              std::is_same_v<decltype(PyDateTime_DateTime::data), unsigned char[10]> &&
              std::is_same_v<decltype(PyDateTime_DateTime::fold), unsigned char> &&
              std::is_same_v<decltype(PyDateTime_DateTime::tzinfo), PyObject*>));
static_assert(!kFillInPlace || (offsetof(PyDateTime_DateTime, hashcode) == sizeof(PyObject) &&
              offsetof(PyDateTime_DateTime, hastzinfo) == sizeof(PyObject) + sizeof(Py_hash_t) &&
              offsetof(PyDateTime_DateTime, data) == offsetof(PyDateTime_DateTime, hastzinfo) + 1 &&
              offsetof(PyDateTime_DateTime, fold) == offsetof(PyDateTime_DateTime, data) + 10 &&
              offsetof(PyDateTime_DateTime, tzinfo) ==
                  (offsetof(PyDateTime_DateTime, fold) + alignof(PyObject*)) / alignof(PyObject*) * alignof(PyObject*) &&
              offsetof(PyDateTime_DateTime, tzinfo) == offsetof(PyDateTime_DateTime, hastzinfo) + 16 &&
              sizeof(PyDateTime_DateTime) == offsetof(PyDateTime_DateTime, tzinfo) + sizeof(PyObject*)),
              "PyDateTime_DateTime is not laid out as new_datetime_in_place fills it");
static_assert(!kFillInPlace || (offsetof(PyDateTime_DateTime, hastzinfo) == detail::kHasTzinfoAt &&
                                offsetof(PyDateTime_DateTime, data) == detail::kDataAt &&
                                offsetof(PyDateTime_DateTime, tzinfo) == detail::kTzinfoAt &&
                                offsetof(_PyDateTime_BaseDateTime, hastzinfo) == detail::kHasTzinfoAt &&
                                offsetof(_PyDateTime_BaseDateTime, data) == detail::kDataAt),
              "PyDateTime_DateTime is not laid out as utc_datetime reads it");

}  // namespace

bool detail::utc_datetime_checked(PyObject* o, core::UtcDateTime& out) noexcept {
  PyDateTime_CAPI* api = datetime_api();
  if (api == nullptr) [[unlikely]] return false;
  if (!PyObject_TypeCheck(o, api->DateTimeType)) [[unlikely]] return raise_type_mismatch(o, msg::kDateTimeLabel);
  if (!_PyDateTime_HAS_TZINFO(o)) [[unlikely]] return raise_naive();
  PyObject* tz = reinterpret_cast<PyDateTime_DateTime*>(o)->tzinfo;
  // The UTC singleton answers its own equality with True; only other zones are asked.
  if (tz != api->TimeZone_UTC && !check_zone_equality(tz, api->TimeZone_UTC)) [[unlikely]] return false;
  // The data bytes are the year (big-endian), then month, day, hour, minute
  // and second in a row (the public PyDateTime_GET_* macros read data[0] to
  // data[6]), then the microsecond (big-endian). `out` is written as its two
  // 8-byte words, so that whoever copies it next (a word at a time) reads
  // them straight from those stores instead of stalling behind field stores.
  const unsigned char* data = reinterpret_cast<PyDateTime_DateTime*>(o)->data;
  std::uint64_t fields;
  std::memcpy(&fields, data + 2, sizeof fields);  // data[2..9]: month, day, hour, minute, second, ...
  const std::uint32_t year = std::uint32_t{data[0]} << 8 | data[1];
  const std::uint32_t micros = std::uint32_t{data[7]} << 16 | std::uint32_t{data[8]} << 8 | data[9];
  static_assert(offsetof(core::UtcDateTime, month) == 4 && offsetof(core::UtcDateTime, minute) == 7 &&
                offsetof(core::UtcDateTime, second) == 8 && offsetof(core::UtcDateTime, nanos) == 12 &&
                sizeof(core::UtcDateTime) == 16);
  const std::uint64_t low = year | (fields & 0xFFFF'FFFF) << 32;                                // year, month to minute
  const std::uint64_t high = ((fields >> 32) & 0xFF) | std::uint64_t{micros * 1000u} << 32;  // second, nanos
  std::memcpy(reinterpret_cast<char*>(&out), &low, sizeof low);
  std::memcpy(reinterpret_cast<char*>(&out) + 8, &high, sizeof high);  // the padding after second too
  return true;
}

bool detail::refuse_fields(core::Rfc3339Fields fields) noexcept {
  PyDateTime_CAPI* api = datetime_api();
  if (api == nullptr) return false;
  const auto field = [&](unsigned at) { return static_cast<int>(fields.byte(at)); };
  PyObject* made = api->DateTime_FromDateAndTime(static_cast<int>(fields.year()), field(2), field(3), field(4),
                                                 field(5), field(6), static_cast<int>(fields.micros), Py_None,
                                                 api->DateTimeType);
  if (made == nullptr) return false;
  // The constructor holds every field to a range at least as narrow as the
  // writer's, so it refuses them all; should one pass, it is still refused.
  Py_DECREF(made);
  PyErr_SetString(PyExc_ValueError, msg::kTimestampConversion);
  return false;
}

namespace detail {

// hashcode (not yet computed), then hastzinfo, the ten data bytes, fold and
// the padding, as two whole words, each stored from its register (one 16-byte
// copy would go through memory); tzinfo is the caller's.
inline void fill_words(PyDateTime_DateTime* self, DateTimeWords words) noexcept {
  self->hashcode = -1;
  char* at = reinterpret_cast<char*>(self) + offsetof(PyDateTime_DateTime, hastzinfo);
  std::memcpy(at, &words.head, sizeof words.head);
  std::memcpy(at + sizeof words.head, &words.tail, sizeof words.tail);
}

// The first fill of the process, which fetches the API.
MOXEN_COLD PyObject* new_datetime_in_place_first(DateTimeWords words) noexcept {
  PyDateTime_CAPI* api = datetime_api();
  if (api == nullptr) return nullptr;
  auto* self = reinterpret_cast<PyDateTime_DateTime*>(api->DateTimeType->tp_alloc(api->DateTimeType, /*aware=*/1));
  if (self == nullptr) return nullptr;
  fill_words(self, words);
  self->tzinfo = Py_NewRef(api->TimeZone_UTC);
  return reinterpret_cast<PyObject*>(self);
}

PyObject* new_datetime_in_place(DateTimeWords words) noexcept {
  if constexpr (kFillInPlace) {
    // The type and the zone as kept beside the handle: nothing but the two
    // words lives across the allocation, and the zone is loaded after it
    // (stored before the type, so it is there once the type is).
    PyTypeObject* type = state::g_datetime_objects.type.load(std::memory_order_acquire);
    if (type == nullptr) [[unlikely]] return new_datetime_in_place_first(words);
    auto* self = reinterpret_cast<PyDateTime_DateTime*>(type->tp_alloc(type, /*aware=*/1));
    if (self == nullptr) [[unlikely]] return nullptr;
    fill_words(self, words);
    self->tzinfo = Py_NewRef(state::g_datetime_objects.utc.load(std::memory_order_acquire));
    return reinterpret_cast<PyObject*>(self);
  } else {  // never called where the fill is not used; the words read back all the same
    const auto byte = [](std::uint64_t w, int at) { return static_cast<std::uint8_t>(w >> (8 * at)); };
    const std::uint32_t micros = std::uint32_t{byte(words.tail, 0)} << 16 | std::uint32_t{byte(words.tail, 1)} << 8 |
                                 byte(words.tail, 2);
    return new_datetime_by_constructor({std::int32_t{byte(words.head, 1)} << 8 | byte(words.head, 2), byte(words.head, 3),
                                        byte(words.head, 4), byte(words.head, 5), byte(words.head, 6),
                                        byte(words.head, 7), micros * 1000});
  }
}

PyObject* new_datetime_by_constructor(core::UtcDateTime v) noexcept {
  PyDateTime_CAPI* api = datetime_api();
  if (api == nullptr) [[unlikely]] return nullptr;
  const bool leap = v.nanos >= core::kNanosPerSecond;
  const std::uint32_t nanos = leap ? v.nanos - static_cast<std::uint32_t>(core::kNanosPerSecond) : v.nanos;
  PyObject* result = api->DateTime_FromDateAndTimeAndFold(v.year, v.month, v.day, v.hour, v.minute, v.second,
                                                          static_cast<int>(nanos / 1000), api->TimeZone_UTC, 0,
                                                          api->DateTimeType);  // raises the interpreter's ValueError for the year
  if (leap && result != nullptr) warn_leap_second(result);
  return result;
}

}  // namespace detail

}  // namespace moxen::convert
