// What moxen_arrow knows of moxen's records and enumerations, generated from
// moxen's compile-time lists: one Field per record field (name, kind, where
// it sits in the public struct of moxen.h) and one Enum per enumeration
// (member names in value order). Both directions of the bridge walk these
// tables, so a field added to the lists becomes a column without an edit
// here.
#pragma once

#include "arrow/fields.hpp"
#include "lists/lists.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace moxen::arrow {

// moxen's interface, taken in the module's exec slot.
extern const moxen_capi* g_api;

struct Record {
  const char* name;
  int class_id;
  const Field* fields;
  std::size_t n_fields;
  std::size_t struct_size;
  int (*read)(PyObject* record, void* out);
  PyObject* (*make)(const void* in);
};

// ------------------------------------------------------------ enumerations
#define MOXEN_ARROW_MEMBER_NAME_(Name, Member) #Member,
#define MOXEN_ARROW_ENUM_NAMES_(Name, doc, MEMBERS) \
  inline constexpr const char* k##Name##Members[] = {MEMBERS(MOXEN_ARROW_MEMBER_NAME_)};
MOXEN_ENUMS(MOXEN_ARROW_ENUM_NAMES_)
#undef MOXEN_ARROW_ENUM_NAMES_
#undef MOXEN_ARROW_MEMBER_NAME_

#define MOXEN_ARROW_ENUM_ROW_(Name, doc, MEMBERS) \
  {#Name, MOXEN_CLASS_##Name, MOXEN_##Name##_COUNT, k##Name##Members},
inline constexpr Enum kEnums[] = {MOXEN_ENUMS(MOXEN_ARROW_ENUM_ROW_)};
#undef MOXEN_ARROW_ENUM_ROW_
inline constexpr std::size_t kEnumCount = sizeof kEnums / sizeof kEnums[0];

// The most members of any enumeration, and the longest member name.
consteval int most_members() {
  int most = 0;
  for (const Enum& e : kEnums) most = e.count > most ? e.count : most;
  return most;
}
inline constexpr int kMostMembers = most_members();

// ----------------------------------------------------------------- fields
// The Field description of each field kind token of the lists.
namespace kind_of {
struct Of {
  Kind kind;
  const Enum* enumeration;
};
inline constexpr Of TEXT{Kind::Text, nullptr};
inline constexpr Of FLOAT64{Kind::Float64, nullptr};
inline constexpr Of INT64{Kind::Int64, nullptr};
inline constexpr Of INT32{Kind::Int32, nullptr};
inline constexpr Of DATETIME{Kind::DateTime, nullptr};
#define MOXEN_ARROW_ENUM_OF_(Name, ...) inline constexpr Of Name{Kind::Enum, &kEnums[MOXEN_CLASS_##Name]};
MOXEN_ENUMS(MOXEN_ARROW_ENUM_OF_)
#undef MOXEN_ARROW_ENUM_OF_
}  // namespace kind_of

#define MOXEN_ARROW_FIELD_(KIND, name, doc) \
  {#name, kind_of::KIND.kind, kind_of::KIND.enumeration, offsetof(Struct, name)},
#define MOXEN_ARROW_RECORD_FIELDS_(Name, lower, doc, FIELDS) \
  namespace fields_##lower {                                 \
  using Struct = ::moxen_##lower;                            \
  inline constexpr Field kFields[] = {FIELDS(MOXEN_ARROW_FIELD_)}; \
  }
MOXEN_RECORDS(MOXEN_ARROW_RECORD_FIELDS_)
#undef MOXEN_ARROW_RECORD_FIELDS_
#undef MOXEN_ARROW_FIELD_

// The most fields of any record.
#define MOXEN_ARROW_COUNT_(KIND, name, doc) +1
#define MOXEN_ARROW_MAX_(Name, lower, doc, FIELDS) (0 FIELDS(MOXEN_ARROW_COUNT_)),
inline constexpr std::size_t kFieldCounts[] = {MOXEN_RECORDS(MOXEN_ARROW_MAX_)};
#undef MOXEN_ARROW_MAX_
#undef MOXEN_ARROW_COUNT_
consteval std::size_t most_fields() {
  std::size_t most = 0;
  for (std::size_t n : kFieldCounts) most = n > most ? n : most;
  return most;
}
inline constexpr std::size_t kMostFields = most_fields();
static_assert(kMostFields <= kMaxColumns, "a record has more fields than the bridge's tables hold");

// The interpreter-free parts write texts and date-times as Text and Instant.
static_assert(sizeof(Text) == sizeof(moxen_text) && offsetof(Text, data) == offsetof(moxen_text, data) &&
              offsetof(Text, size) == offsetof(moxen_text, size));
static_assert(sizeof(Instant) == sizeof(moxen_datetime) &&
              offsetof(Instant, seconds) == offsetof(moxen_datetime, seconds) &&
              offsetof(Instant, nanos) == offsetof(moxen_datetime, nanos));
static_assert(kMinSeconds == MOXEN_DATETIME_MIN_SECONDS && kMaxSeconds == MOXEN_DATETIME_MAX_SECONDS);

// Room for one row of any record.
#define MOXEN_ARROW_ROW_MEMBER_(Name, lower, doc, FIELDS) ::moxen_##lower lower;
union AnyRow {
  MOXEN_RECORDS(MOXEN_ARROW_ROW_MEMBER_)
};
#undef MOXEN_ARROW_ROW_MEMBER_

// The four records, in class-id order (Pair first).
inline constexpr std::size_t kRecordCount = sizeof kFieldCounts / sizeof kFieldCounts[0];
extern const Record kRecords[kRecordCount];
inline constexpr int kFirstRecordClass = MOXEN_CLASS_Pair;

// moxen's eleven classes by class id, taken from the interface in the
// module's exec slot (they live as long as the process).
extern PyTypeObject* g_types[MOXEN_CLASS_COUNT];

// The class id of `type` among moxen's classes, or -1.
inline int class_id_of(PyObject* type) {
  for (int id = 0; id < MOXEN_CLASS_COUNT; ++id) {
    if (type == reinterpret_cast<PyObject*>(g_types[id])) return id;
  }
  return -1;
}

// The record description of `type`, or nullptr when it is not one of moxen's
// record classes.
inline const Record* record_of_type(PyObject* type) {
  const int id = class_id_of(type);
  return id >= kFirstRecordClass ? &kRecords[id - kFirstRecordClass] : nullptr;
}

}  // namespace moxen::arrow
