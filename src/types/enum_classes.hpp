// The Python side of the enumerations: one class per declaration of
// enums.hpp, with representation, integer conversion and comparison.
#pragma once

#include <cstring>

#include "boundary/convert.hpp"
#include "boundary/messages.hpp"
#include "state/classes.hpp"
#include "types/enums.hpp"

namespace moxen::types {

// A new instance of E's class holding `value`: never the member stored on
// the class. nullptr with the allocation error set.
template <Enumeration E>
inline PyObject* to_python(E value) noexcept {
  return new_member(class_cell<E>.type, value);
}

namespace detail {

template <Enumeration E>
inline E enum_value(PyObject* self) noexcept {
  return reinterpret_cast<Instance<E>*>(self)->value;
}

// "Class.Member". A value outside the class can only come from memory that
// moxen did not write; it never indexes the table and shows as "Class(<n>)".
template <Enumeration E>
PyObject* enum_repr(PyObject* self) noexcept {
  static constexpr auto kReprs = kEnum<E>.reprs();
  const auto value = static_cast<std::size_t>(enum_value<E>(self));
  if (value >= kReprs.size()) [[unlikely]] return PyUnicode_FromFormat(msg::kEnumUnknownValue, kEnum<E>.name, static_cast<int>(value));
  const std::string_view text = kReprs[value].view();
  return convert::from_ascii(text.data(), text.size());
}

template <Enumeration E>
PyObject* enum_int(PyObject* self) noexcept {
  return PyLong_FromLong(static_cast<long>(enum_value<E>(self)));
}

// An exception from the other operand's conversion means "not comparable",
// unless it is no Exception at all (KeyboardInterrupt, SystemExit, ...): that
// one propagates, so that an interrupt is never taken for an answer.
MOXEN_COLD inline PyObject* decline_or_propagate() noexcept {
  if (!PyErr_ExceptionMatches(PyExc_Exception)) return nullptr;
  PyErr_Clear();
  Py_RETURN_NOTIMPLEMENTED;
}

// The answer to `mine op theirs` for == and !=, NotImplemented for the rest.
// Py_RETURN_TRUE and Py_RETURN_FALSE leave the count of the immortal
// booleans alone from 3.12 on, as int's own comparison does.
inline PyObject* answer(long mine, long theirs, int op) noexcept {
  if (op == Py_EQ) {
    if (mine == theirs) Py_RETURN_TRUE;
    Py_RETURN_FALSE;
  }
  if (op == Py_NE) {
    if (mine != theirs) Py_RETURN_TRUE;
    Py_RETURN_FALSE;
  }
  Py_RETURN_NOTIMPLEMENTED;
}

// The comparison with an object that is neither a member of the class nor a
// compact int: the interpreter's conversion decides. Out of enum_compare, so
// that its usual questions save no registers for this call.
MOXEN_NOINLINE inline PyObject* compare_with_index(long mine, PyObject* other, int op) noexcept {
  const long theirs = PyLong_AsLong(other);
  if (theirs == -1 && PyErr_Occurred()) [[unlikely]] return decline_or_propagate();
  return answer(mine, theirs, op);
}

// Answers == and != against members of the same class and integers; every
// other question gets NotImplemented. Only an exception that is not an
// Exception subclass, raised by the other operand's __index__, is raised.
template <Enumeration E>
PyObject* enum_compare(PyObject* self, PyObject* other, int op) noexcept {
  PyTypeObject* type = class_cell<E>.type;
  if (Py_TYPE(self) != type || op < Py_LT || op > Py_GE) [[unlikely]] Py_RETURN_NOTIMPLEMENTED;
  const long mine = static_cast<long>(enum_value<E>(self));
  long theirs;
  if (Py_TYPE(other) == type) {
    theirs = static_cast<long>(enum_value<E>(other));
  } else if (!convert::compact_int(other, theirs)) {
    return compare_with_index(mine, other, op);
  }
  return answer(mine, theirs, op);
}

template <Enumeration E>
PyObject* make_member(PyTypeObject* type, std::size_t index) {
  return new_member(type, static_cast<E>(index));
}

}  // namespace detail

// The class definition of E, for prepare_class.
template <Enumeration E>
const ClassDef& enum_class_def() noexcept {
  static constexpr FullTypeName kFullName = builtins_name(kEnum<E>.name);
  static const PyType_Slot kSlots[] = {
      {Py_tp_repr, reinterpret_cast<void*>(detail::enum_repr<E>)},
      {Py_nb_int, reinterpret_cast<void*>(detail::enum_int<E>)},
      {Py_tp_richcompare, reinterpret_cast<void*>(detail::enum_compare<E>)},
  };
  static const ClassDef kDef{
      .name = kEnum<E>.name,
      .full_name = kFullName.data,
      .doc = kEnum<E>.doc,
      .basic_size = sizeof(Instance<E>),
      .dealloc = dealloc_instance<E>,
      .slots = kSlots,
      .attribute_names = kEnum<E>.members,
      .make_attribute = detail::make_member<E>,
      .cell = &class_cell<E>,
  };
  return kDef;
}

}  // namespace moxen::types
