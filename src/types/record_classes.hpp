// The Python side of the records: one read-only typed descriptor per field
// of each record's list (lists/lists.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "boundary/convert.hpp"
#include "boundary/messages.hpp"
#include "core/timestamp.hpp"
#include "state/classes.hpp"
#include "state/datetime.hpp"
#include "types/enum_classes.hpp"
#include "types/records.hpp"

namespace moxen::types {

using moxen::to_python;

// The record fields' own kinds, beside the boundary's overloads.
inline PyObject* to_python(const Text& v) noexcept { return moxen::to_python(v.view()); }
namespace detail {

// The words of the datetime that `v` reads as (convert::detail::DateTimeWords),
// put together a whole word at a time: month to second are stored as five
// bytes in a row, month and day counted from 0, so one addition gives the
// five data bytes that follow the year. `v` makes a datetime, in the years
// 1 to 9999, and holds no leap second.
inline convert::detail::DateTimeWords stored_datetime_words(const StoredDateTime& v) noexcept {
  static_assert(offsetof(StoredDateTime, day_index) == offsetof(StoredDateTime, month_index) + 1 &&
                offsetof(StoredDateTime, hour) == offsetof(StoredDateTime, month_index) + 2 &&
                offsetof(StoredDateTime, minute) == offsetof(StoredDateTime, month_index) + 3 &&
                offsetof(StoredDateTime, second) == offsetof(StoredDateTime, month_index) + 4,
                "month to second are five bytes in a row");
  std::uint64_t lanes;  // month_index, day_index, hour, minute, second, then three bytes the shift drops
  std::memcpy(&lanes, reinterpret_cast<const char*>(&v) + offsetof(StoredDateTime, month_index), sizeof lanes);
  const auto year = static_cast<std::int32_t>(static_cast<std::uint32_t>(v.years_since_1970) + 1970u);
  return {1 | std::uint64_t{convert::detail::big_endian_year(year)} << 8 | (lanes + 0x0101) << 24,
          convert::detail::big_endian_micros(v.nanos)};
}

// Any stored date-time, checked in full: the interpreter's error for memory
// that no maker wrote, else the datetime it reads as.
MOXEN_NOINLINE inline PyObject* stored_datetime_checked(const StoredDateTime& v) noexcept {
  if (!v.makes_a_datetime()) [[unlikely]] {
    PyErr_SetString(PyExc_ValueError, msg::kTimestampConversion);
    return nullptr;
  }
  return convert::from_utc_datetime(v.fields());
}

}  // namespace detail

// Only the C interface writes date-times, and it stores none that the
// calendar cannot hold; memory it did not write fails the read, never more.
// The usual one is filled in place here: a day from 1 to 28 (in every month,
// so the month's length is not looked up), a year from 1 to 9999 (years
// since 1970 from -1969 to 8029) and no leap second; every other goes
// through the full check.
inline PyObject* to_python(const StoredDateTime& v) noexcept {
  if (convert::detail::kFillInPlace && v.day_index < 28 && static_cast<std::uint32_t>(v.years_since_1970) + 1969u < 9999u &&
      v.nanos < core::kNanosPerSecond && v.makes_a_datetime()) [[likely]] {
    return convert::detail::new_datetime_in_place(detail::stored_datetime_words(v));
  }
  return detail::stored_datetime_checked(v);
}

namespace detail {

template <class M>
struct MemberOf;
template <class R, class F>
struct MemberOf<F R::*> {
  using record = R;
};

// The getter of one field: a shared borrow around its read. A value of a
// few plain bytes (a number, an enumeration, a date-time) is copied out
// under the borrow, which is dropped before the new object is made: the
// counter's second atomic operation then waits on no store of the
// allocation, a third of the borrow's cost. A text is converted under the
// borrow, as it reads the record's bytes while the new str is made.
template <auto Member>
PyObject* get_field(PyObject* self, void*) noexcept {
  using R = typename MemberOf<decltype(Member)>::record;
  using F = std::remove_cvref_t<decltype(std::declval<R&>().*Member)>;
  auto* instance = reinterpret_cast<Instance<R>*>(self);
  if constexpr (std::is_trivially_copyable_v<F> && sizeof(F) <= 16) {
    F value;
    {
      SharedBorrow borrow(instance->borrow);
      if (!borrow) [[unlikely]] return raise_already_borrowed();
      value = instance->value.*Member;
    }
    return to_python(value);
  } else {
    SharedBorrow borrow(instance->borrow);
    if (!borrow) [[unlikely]] return raise_already_borrowed();
    return to_python(instance->value.*Member);
  }
}

}  // namespace detail

template <auto Member>
constexpr PyGetSetDef field(const char* name, const char* doc) noexcept {
  return {name, detail::get_field<Member>, nullptr, doc, nullptr};
}

// Name, documentation, class id and getters of each record, from its list.
template <class R>
struct RecordDecl;

#define MOXEN_GETTER_(KIND, name, doc) field<&Record::name>(#name, doc),
#define MOXEN_RECORD_DECL_(Name, lower, doc_, FIELDS)                \
  template <>                                                       \
  struct RecordDecl<Name> {                                         \
    using Record = Name;                                            \
    static constexpr const char* name = #Name;                      \
    static constexpr const char* doc = doc_;                        \
    static constexpr int class_id = MOXEN_CLASS_##Name;             \
    static inline PyGetSetDef fields[] = {FIELDS(MOXEN_GETTER_){}}; \
  };
MOXEN_RECORDS(MOXEN_RECORD_DECL_)
#undef MOXEN_RECORD_DECL_
#undef MOXEN_GETTER_

// The class definition of record R, for prepare_class.
template <class R>
const ClassDef& record_class_def() noexcept {
  static constexpr FullTypeName kFullName = builtins_name(RecordDecl<R>::name);
  static const PyType_Slot kSlots[] = {{Py_tp_getset, RecordDecl<R>::fields}};
  static const ClassDef kDef{
      .name = RecordDecl<R>::name,
      .full_name = kFullName.data,
      .doc = RecordDecl<R>::doc,
      .basic_size = sizeof(Instance<R>),
      .dealloc = dealloc_instance<R>,
      .slots = kSlots,
      .attribute_names = {},
      .make_attribute = nullptr,
      .cell = &class_cell<R>,
  };
  return kDef;
}

}  // namespace moxen::types
