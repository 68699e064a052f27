// The C interface for native producers: every record and enumeration value
// that code outside moxen makes goes through these functions.
//
// A record is checked whole before anything is allocated, so a refusal
// leaves nothing behind; then a new instance is allocated (zero-filled, which
// is already a valid record) and its fields are stored in place.
#include "capi.hpp"

#include <cstddef>
#include <cstring>
#include <optional>
#include <string_view>

#include "../boundary/classes.hpp"
#include "../boundary/convert.hpp"
#include "../boundary/messages.hpp"
#include "../boundary/object.hpp"
#include "../core/rfc3339.hpp"
#include "../core/timestamp.hpp"
#include "../core/utf8.hpp"
#include "enum_classes.hpp"
#include "record_classes.hpp"

namespace moxen::types {
namespace {

// ----------------------------------------------------------- field checks

MOXEN_COLD bool refuse_text(const char* record, const char* field, const moxen_text& t) noexcept {
  // The reason is worked out again from the text, so this may be called only after check() has
  // refused it: whatever is neither null nor too long is reported as not UTF-8.
  if (t.data == nullptr) {
    PyErr_Format(PyExc_ValueError, msg::kFieldNullText, record, field, t.size);
  } else if (t.size > static_cast<std::size_t>(PY_SSIZE_T_MAX)) {
    PyErr_Format(PyExc_ValueError, msg::kFieldTextTooLong, record, field, t.size);
  } else {
    PyErr_Format(PyExc_ValueError, msg::kFieldNotUtf8, record, field);
  }
  return false;
}

// A null pointer with size 0 passes as the empty text; null with any other size is refused. The
// size limit comes before is_utf8, so the bytes are read only once pointer and size are known to
// be usable.
bool check(const char* record, const char* field, const moxen_text& t) noexcept {
  if ((t.data == nullptr && t.size != 0) || t.size > static_cast<std::size_t>(PY_SSIZE_T_MAX)) [[unlikely]] {
    return refuse_text(record, field, t);
  }
  if (t.size != 0 && !core::is_utf8({t.data, t.size})) [[unlikely]] return refuse_text(record, field, t);
  return true;
}

bool check(const char* record, const char* field, const moxen_datetime& d) noexcept {
  // Only whether the conversion succeeds matters here; its result is dropped, and the record
  // stores the seconds and nanoseconds as given.
  if (!core::from_unix_time({d.seconds, d.nanos})) [[unlikely]] {
    PyErr_Format(PyExc_ValueError, msg::kFieldDateTime, record, field, static_cast<long long>(d.seconds), d.nanos);
    return false;
  }
  return true;
}

template <Enumeration E>
bool check_enum(const char* record, const char* field, std::uint8_t value) noexcept {
  // With 3 members, 0 to 2 pass and 3 is refused, with 2 shown as the largest value. The store for
  // enumerations casts without looking, so this is what keeps a record's member values in range.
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
  // Overload resolution prefers the text and date-time versions above for their own types. Any
  // other type lands here and passes, so a new field type with rules of its own needs its own
  // overload.
  return true;
}

// ----------------------------------------------------- storing the fields

bool store(Text& to, const moxen_text& from) noexcept {
  // This is the one store that can fail, and its failure is raised as MemoryError.
  if (to.assign({from.data, from.size})) [[likely]] return true;
  PyErr_NoMemory();
  return false;
}
template <class T>
bool store(T& to, const T& from) noexcept {
  to = from;
  return true;
}
template <Enumeration E>
bool store(E& to, std::uint8_t from) noexcept {
  // Unchecked: it relies on check_enum having accepted the value before the record was allocated.
  to = static_cast<E>(from);
  return true;
}

// Every field of a record list, checked, then stored: one expansion of the
// list per record below.
template <class Kind, class C>
bool check_field(const char* record, const char* field, const C& value) noexcept {
  // The public struct holds an enumeration field as a plain std::uint8_t, so the value's type
  // cannot tell which enumeration it belongs to; the list's kind does.
  if constexpr (Enumeration<Kind>) {
    return check_enum<Kind>(record, field, value);
  } else {
    return check(record, field, value);
  }
}

// Each row adds one link to a chain that starts with true: (INT64, x, ...) becomes &&
// check_field<kinds::INT64>(kName, "x", r->x). The chain stops at the first refusal, so one
// exception is set, for the earliest bad field in list order.
#define MOXEN_FIELD_CHECK_(KIND, name, doc) &&check_field<kinds::KIND>(kName, #name, r->name)
#define MOXEN_FIELD_STORE_(KIND, name, doc) &&store(self->value.name, r->name)

// r must point to a complete struct, as its fields are read straight away. If a store fails
// midway, the record can be released like a finished one because the fields not reached are still
// zero.
#define MOXEN_MAKE_RECORD_(Name, lower, doc, FIELDS)                                       \
  PyObject* make_##lower(const moxen_##lower* r) noexcept {                                \
    static constexpr const char* kName = #Name;                                            \
    if (!(true FIELDS(MOXEN_FIELD_CHECK_))) [[unlikely]] return nullptr;                   \
    auto* self = new_record<Name>(class_cell<Name>.type);                                  \
    if (self == nullptr) [[unlikely]] return nullptr;                                      \
    if (!(true FIELDS(MOXEN_FIELD_STORE_))) [[unlikely]] {                                 \
      Py_DECREF(reinterpret_cast<PyObject*>(self)); /* frees the texts stored so far */   \
      return nullptr;                                                                      \
    }                                                                                      \
    return reinterpret_cast<PyObject*>(self);                                              \
  }
MOXEN_RECORDS(MOXEN_MAKE_RECORD_)
#undef MOXEN_MAKE_RECORD_
#undef MOXEN_FIELD_STORE_
#undef MOXEN_FIELD_CHECK_

// ------------------------------------------------- classes and enumerations

#define MOXEN_CLASS_TYPE_(Name, ...) class_cell<Name>.type,
PyTypeObject* class_type(int class_id) noexcept {
  // Built on each call, so it shows the type cells as they are now; a static table would keep what
  // the first call saw. The assertion below checks only the count, so the class IDs must follow
  // the same order: enumerations, then records.
  PyTypeObject* const types[] = {MOXEN_ENUMS(MOXEN_CLASS_TYPE_) MOXEN_RECORDS(MOXEN_CLASS_TYPE_)};
  static_assert(std::size(types) == MOXEN_CLASS_COUNT);
  if (class_id < 0 || class_id >= MOXEN_CLASS_COUNT) [[unlikely]] {
    PyErr_Format(PyExc_ValueError, msg::kClassId, class_id);
    return nullptr;
  }
  // The pointer is lent: no reference is added for the caller.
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
  // Only enumerations are listed, so the ID of a record class is refused here too.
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
  // Tested as an int, before the narrowing below: 256 cast to std::uint8_t would otherwise become
  // member 0.
  if (value < 0 || value >= e->size) [[unlikely]] {
    PyErr_Format(PyExc_ValueError, msg::kEnumMemberValue, e->name, value);
    return nullptr;
  }
  return new_instance(e->type, static_cast<std::uint8_t>(value));
}

// Member values fit in 0 to 255, so -1 can only mean that an exception is set.
int enum_value(int class_id, PyObject* object) noexcept {
  const std::optional<EnumInfo> e = enum_info(class_id);
  if (!e) return -1;
  // The type must match exactly; an int or a member of another enumeration is refused. The cast at
  // the end depends on this.
  if (Py_TYPE(object) != e->type) [[unlikely]] {
    const char* type_name = Py_TYPE(object)->tp_name;  // "builtins.TradeKind" shows as "TradeKind"
    const char* dot = std::strrchr(type_name, '.');
    PyErr_Format(PyExc_TypeError, msg::kNotEnumMember, e->name, dot != nullptr ? dot + 1 : type_name);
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
  // Null with size 0 goes on to the parser as empty text. On every failure *out is left unwritten.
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
  // The converter has already set the exception. Python datetimes carry microseconds, so nanos
  // comes out as a multiple of 1000: 123456 microseconds give 123456000.
  if (!convert::utc_datetime(object, v)) return -1;
  *out = to_c(v);
  return 0;
}

int check_interpreter() noexcept {
  if (PyInterpreterState_GetID(PyInterpreterState_Get()) != owning_interpreter()) [[unlikely]] {
    // A failed ID lookup returns -1 with its own exception set; that one is kept rather than
    // replaced by the ImportError.
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_ImportError, msg::kNotOwner);
    return -1;
  }
  return 0;
}

}  // namespace

// The functions above have internal linkage, so other code reaches them through this table. The
// designated initialisers must stay in the member order of moxen_capi.
extern const moxen_capi kCapi = {
    .version_major = MOXEN_CAPI_VERSION_MAJOR,
    .version_minor = MOXEN_CAPI_VERSION_MINOR,
    .size = sizeof(moxen_capi),
    .check_interpreter = check_interpreter,
    .type = class_type,
    .make_pair = make_pair,
    .make_candle = make_candle,
    .make_order = make_order,
    .make_position = make_position,
    .make_enum = make_enum,
    .enum_value = enum_value,
    .datetime_from_text = datetime_from_text,
    .datetime_from_python = datetime_from_python,
};

}  // namespace moxen::types
