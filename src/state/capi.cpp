// The C interface for native code: every record and enumeration value that
// code outside moxen makes goes through these functions, and so does every
// native read of a record's fields.
//
// A record is checked whole before anything is allocated, so a refusal
// leaves nothing behind; then a new instance is allocated (zero-filled up to
// the fields that every store writes whole, cleared_prefix) and its fields
// are stored in place.
#include "state/capi.hpp"

#include <cstddef>
#include <cstring>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "boundary/convert.hpp"
#include "boundary/messages.hpp"
#include "boundary/object.hpp"
#include "boundary/parse_error.hpp"
#include "core/rfc3339.hpp"
#include "core/timestamp.hpp"
#include "core/utf8.hpp"
#include "state/classes.hpp"
#include "state/datetime.hpp"
#include "state/interpreter.hpp"
#include "types/enum_classes.hpp"
#include "types/record_classes.hpp"

namespace moxen::types {

static_assert(MOXEN_DATETIME_MIN_SECONDS == core::kMinUnixSeconds && MOXEN_DATETIME_MAX_SECONDS == core::kMaxUnixSeconds,
              "moxen.h states the date-time range the calendar holds");

namespace {

// ----------------------------------------------------------- field checks

MOXEN_COLD bool refuse_text(const char* record, const char* field, const moxen_text& t) noexcept {
  if (t.data == nullptr) {
    PyErr_Format(PyExc_ValueError, msg::kFieldNullText, record, field, t.size);
  } else if (t.size > static_cast<std::size_t>(PY_SSIZE_T_MAX)) {
    PyErr_Format(PyExc_ValueError, msg::kFieldTextTooLong, record, field, t.size);
  } else {
    PyErr_Format(PyExc_ValueError, msg::kFieldNotUtf8, record, field);
  }
  return false;
}

[[gnu::always_inline]] inline bool check(const char* record, const char* field, const moxen_text& t) noexcept {
  // The usual text first: 1 to 16 bytes (one test of the size for both
  // ends), all ASCII. Then the empty text, which may have no bytes at all.
  if (t.size - 1 < Text::kInline && t.data != nullptr && core::is_short_ascii(t.data, t.size)) [[likely]] return true;
  if (t.size == 0) return true;
  if (t.data == nullptr || t.size > static_cast<std::size_t>(PY_SSIZE_T_MAX) || !core::is_utf8({t.data, t.size}))
      [[unlikely]] {
    return refuse_text(record, field, t);
  }
  return true;
}

bool check(const char* record, const char* field, const moxen_datetime& d) noexcept {
  if (!core::is_valid(core::UnixTime{d.seconds, d.nanos})) [[unlikely]] {
    PyErr_Format(PyExc_ValueError, msg::kFieldDateTime, record, field, static_cast<long long>(d.seconds), d.nanos);
    return false;
  }
  return true;
}

template <Enumeration E>
bool check_enum(const char* record, const char* field, std::uint8_t value) noexcept {
  if (value >= kEnum<E>.size) [[unlikely]] {
    PyErr_Format(PyExc_ValueError, msg::kFieldEnumValue, record, field, static_cast<int>(value), kEnum<E>.name,
                 static_cast<int>(kEnum<E>.size) - 1);
    return false;
  }
  return true;
}

// Numbers need no check: every double and every integer of the field's width is a value.
template <class T>
bool check(const char*, const char*, T) noexcept {
  return true;
}

// ----------------------------------------------------- storing the fields

// The date-time a make stored last, and where: a candle's open and close
// nearly always fall on one day, and most often in one hour, and the second
// then copies the first one's date (and hour) rather than converting its
// day again. Whether it does is told by the seconds alone: the second one's
// distance from the start of the first one's hour (day) is its second of
// that hour (day) when it lies within it. Local to one make.
struct LastDate {
  std::int64_t hour_start = 0;  // the seconds of the first second of its hour
  std::int64_t day = 0;         // its day number, whose first second is day * 86400
  const StoredDateTime* stored = nullptr;  // none yet
};

[[gnu::always_inline]] inline bool store(Text& to, const moxen_text& from, LastDate&) noexcept {
  if (to.assign({from.data, from.size})) [[likely]] return true;
  PyErr_NoMemory();
  return false;
}
template <class T>
bool store(T& to, const T& from, LastDate&) noexcept {
  to = from;
  return true;
}
[[gnu::always_inline]] inline bool store(StoredDateTime& to, const moxen_datetime& from, LastDate& last) noexcept {
  // (The tests of `stored` are settled at compile time: none before the first.)
  const std::int64_t second_of_hour = from.seconds - last.hour_start;
  if (last.stored != nullptr && static_cast<std::uint64_t>(second_of_hour) < 3600) {
    to.set_in_hour_of(*last.stored, static_cast<std::uint32_t>(second_of_hour), from.nanos);
    last.stored = &to;
    return true;
  }
  const std::int64_t second_of_day = from.seconds - last.day * core::kSecondsPerDay;
  core::DayAndSecond t;
  if (last.stored != nullptr &&
      static_cast<std::uint64_t>(second_of_day) < static_cast<std::uint64_t>(core::kSecondsPerDay)) {
    t = {last.day, static_cast<std::uint32_t>(second_of_day)};
    to.set_on_day_of(*last.stored, t, from.nanos);
  } else {
    t = core::split_valid_unix_seconds(from.seconds);
    to.set(t, from.nanos);
  }
  const std::uint32_t second_of_hour_here = t.second_of_day - core::hour_of(t.second_of_day) * 3600;
  last = {from.seconds - second_of_hour_here, t.day, &to};
  return true;
}
template <Enumeration E>
bool store(E& to, std::uint8_t from, LastDate&) noexcept {
  to = static_cast<E>(from);
  return true;
}

// A field's value as a producer reads it back: the stored bytes of a text
// (borrowed from the record), an enumeration's member value, a date-time as
// the maker was given it, anything else as stored. kKept: every date-time
// of the record keeps its hour number (StoredDateTime::keeps_hour).
template <bool kKept>
inline moxen_text read(const Text& from) noexcept {
  const std::string_view v = from.view();
  return {v.data(), v.size()};
}
template <bool kKept>
inline moxen_datetime read(const StoredDateTime& from) noexcept {
  if constexpr (kKept) {
    return {from.seconds_from_kept_hour(), from.nanos};
  } else {
    return from.to_public();
  }
}
template <bool kKept, class T>
auto read(const T& from) noexcept {
  if constexpr (Enumeration<T>) {
    return static_cast<std::uint8_t>(from);
  } else {
    return from;
  }
}

// Whether a field keeps all it needs for the fast read: a date-time its hour
// number, anything else always.
inline bool keeps_hour(const StoredDateTime& from) noexcept { return from.keeps_hour(); }
template <class T>
bool keeps_hour(const T&) noexcept {
  return true;
}

// One field of record `record_name`, checked: an enumeration by its class,
// anything else by its C type.
template <class F, class P>
bool check_field(const char* record_name, const F& field, const P& in) noexcept {
  using Stored = StoredType<typename StoredOf<P>::type, F>;
  if constexpr (Enumeration<Stored>) {
    return check_enum<Stored>(record_name, field.name, in.*F::in_public);
  } else {
    return check(record_name, field.name, in.*F::in_public);
  }
}

// A new record of moxen's class from a producer's struct: every field is
// checked before anything is allocated, then each is stored in place.
template <class P>
PyObject* make_record(const P* __restrict in) noexcept {
  using R = typename StoredOf<P>::type;
  constexpr auto& fields = RecordTable<R>::fields;
  constexpr const char* name = RecordTable<R>::name;
  const bool valid = std::apply([&](const auto&... f) { return (check_field(name, f, *in) && ...); }, fields);
  if (!valid) [[unlikely]] return nullptr;
  Instance<R>* self = new_record<R, cleared_prefix<R>()>(class_cell<R>.type);
  if (self == nullptr) [[unlikely]] return nullptr;
  LastDate last;
  const bool stored = std::apply(
      [&](const auto&... f) { return (store(self->value.*f.in_stored, in->*f.in_public, last) && ...); }, fields);
  if (!stored) [[unlikely]] {
    Py_DECREF(reinterpret_cast<PyObject*>(self));  // frees the texts stored so far
    return nullptr;
  }
  return reinterpret_cast<PyObject*>(self);
}

// A record's fields into a producer's struct. Records never change after
// they are made, so the fields are copied without a borrow; the texts point
// into the record, which the caller holds.
template <bool kKept, class R, class P>
void copy_out(const R& from, P* __restrict out) noexcept {
  std::apply([&](const auto&... f) { ((out->*f.in_public = read<kKept>(from.*f.in_stored)), ...); },
             RecordTable<R>::fields);
}

// The copy for a record with a date-time whose hour number is not kept
// (before 1014, after 2925, or in the first hour of 1970): out of line, so
// that the hot path keeps its registers for itself.
template <class R, class P>
MOXEN_COLD int copy_out_far(const R& from, P* out) noexcept {
  copy_out<false>(from, out);
  return 0;
}

template <class P>
int read_record(PyObject* __restrict record, P* __restrict out) noexcept {
  using R = typename StoredOf<P>::type;
  if (Py_TYPE(record) != class_cell<R>.type) [[unlikely]] {
    PyErr_Format(PyExc_TypeError, msg::kNotRecordOf, RecordTable<R>::name, short_type_name(record));
    return -1;
  }
  const R& from = reinterpret_cast<Instance<R>*>(record)->value;
  // Every field asked with no branch between them: the answers (0 or 1) and-ed as numbers.
  const bool kept = std::apply(
      [&](const auto&... f) { return (static_cast<unsigned>(keeps_hour(from.*f.in_stored)) & ...) != 0; },
      RecordTable<R>::fields);
  if (!kept) [[unlikely]] return copy_out_far(from, out);
  copy_out<true>(from, out);
  return 0;
}

// ------------------------------------------------- classes and enumerations

#define MOXEN_CLASS_TYPE_(Name, ...) class_cell<Name>.type,
PyTypeObject* class_type(int class_id) noexcept {
  PyTypeObject* const types[] = {MOXEN_ENUMS(MOXEN_CLASS_TYPE_) MOXEN_RECORDS(MOXEN_CLASS_TYPE_)};
  static_assert(std::size(types) == MOXEN_CLASS_COUNT);
  if (class_id < 0 || class_id >= MOXEN_CLASS_COUNT) [[unlikely]] {
    PyErr_Format(PyExc_ValueError, msg::kClassId, class_id);
    return nullptr;
  }
  return types[class_id];
}
#undef MOXEN_CLASS_TYPE_

// The name and member count of enumeration `class_id`, or nullopt.
struct EnumInfo {
  const char* name;
  int size;
  PyTypeObject* type;
};
#define MOXEN_ENUM_INFO_(Name, ...) EnumInfo{kEnum<Name>.name, static_cast<int>(kEnum<Name>.size), class_cell<Name>.type},
std::optional<EnumInfo> enum_info(int class_id) noexcept {
  const EnumInfo infos[] = {MOXEN_ENUMS(MOXEN_ENUM_INFO_)};
  if (class_id < 0 || class_id >= static_cast<int>(std::size(infos))) [[unlikely]] {
    PyErr_Format(PyExc_ValueError, msg::kEnumClassId, class_id);
    return std::nullopt;
  }
  return infos[class_id];
}
#undef MOXEN_ENUM_INFO_

PyObject* make_enum(int class_id, int value) noexcept {
  const std::optional<EnumInfo> e = enum_info(class_id);
  if (!e) return nullptr;
  if (value < 0 || value >= e->size) [[unlikely]] {
    PyErr_Format(PyExc_ValueError, msg::kEnumMemberValue, e->name, value);
    return nullptr;
  }
  return new_member(e->type, static_cast<std::uint8_t>(value));
}

int enum_value(int class_id, PyObject* object) noexcept {
  const std::optional<EnumInfo> e = enum_info(class_id);
  if (!e) return -1;
  if (Py_TYPE(object) != e->type) [[unlikely]] {
    PyErr_Format(PyExc_TypeError, msg::kNotEnumMember, e->name, short_type_name(object));
    return -1;
  }
  return reinterpret_cast<Instance<std::uint8_t>*>(object)->value;
}

// ------------------------------------------------------------- date-times

moxen_datetime to_c(const core::UtcDateTime& v) noexcept {
  const core::UnixTime t = core::to_unix_time(v);
  return {t.seconds, t.nanos};
}

int datetime_from_text(const char* text, std::size_t size, moxen_datetime* out) noexcept {
  if (text == nullptr && size != 0) [[unlikely]] {
    PyErr_Format(PyExc_ValueError, msg::kNullText, size);
    return -1;
  }
  const core::ParseResult r = core::parse_rfc3339({text, size});
  if (r.error != core::ParseError::None) [[unlikely]] {
    PyErr_SetString(PyExc_ValueError, msg::parse_error(r.error));
    return -1;
  }
  *out = to_c(r.value);
  return 0;
}

int datetime_from_python(PyObject* object, moxen_datetime* out) noexcept {
  core::UtcDateTime v;
  if (!convert::utc_datetime(object, v)) return -1;
  *out = to_c(v);
  return 0;
}

int check_interpreter() noexcept {
  if (!in_owning_interpreter()) [[unlikely]] {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_ImportError, msg::kNotOwner);
    return -1;
  }
  return 0;
}

}  // namespace
}  // namespace moxen::types

namespace moxen::state {

using namespace types;

extern const moxen_capi kCapi = {
    .version_major = MOXEN_CAPI_VERSION_MAJOR,
    .version_minor = MOXEN_CAPI_VERSION_MINOR,
    .size = sizeof(moxen_capi),
    .check_interpreter = check_interpreter,
    .type = class_type,
    .make_pair = make_record<moxen_pair>,
    .make_candle = make_record<moxen_candle>,
    .make_order = make_record<moxen_order>,
    .make_position = make_record<moxen_position>,
    .make_enum = make_enum,
    .enum_value = enum_value,
    .datetime_from_text = datetime_from_text,
    .datetime_from_python = datetime_from_python,
    .read_pair = read_record<moxen_pair>,
    .read_candle = read_record<moxen_candle>,
    .read_order = read_record<moxen_order>,
    .read_position = read_record<moxen_position>,
};

}  // namespace moxen::state
