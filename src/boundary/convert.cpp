// The converters' cold paths, shared by moxen and its companions.
// Date-times, which need the interpreter's datetime C API and so the process
// state of moxen, are in state/datetime.cpp.
#include "boundary/convert.hpp"

#include <cstring>

#include "boundary/object.hpp"

namespace moxen::convert {
namespace {

// `__qualname__` (or `__name__`) of `type` as a str, or nullptr with no exception set.
Ref type_name(PyObject* type, const char* attribute) noexcept {
  Ref name = Ref::steal(PyObject_GetAttrString(type, attribute));
  if (!name || !PyUnicode_Check(name.get())) {
    PyErr_Clear();
    return {};
  }
  return name;
}

// The same name, only if it reads as UTF-8 text (no lone surrogates).
Ref type_name_as_text(PyObject* type, const char* attribute) noexcept {
  Ref name = type_name(type, attribute);
  if (name && PyUnicode_AsUTF8AndSize(name.get(), nullptr) == nullptr) {
    PyErr_Clear();
    return {};
  }
  return name;
}

}  // namespace

bool raise_out_of_range_integral() noexcept {
  PyErr_SetString(PyExc_OverflowError, msg::kOutOfRangeIntegral);
  return false;
}

Ref type_qualname(PyObject* type) noexcept {
  Ref name = type_name_as_text(type, "__qualname__");
  if (name) return name;
  return Ref::steal(PyUnicode_FromString(msg::kUnknownTypeName));
}

bool raise_type_mismatch(PyObject* o, const char* label) noexcept {
  Ref name = type_qualname(reinterpret_cast<PyObject*>(Py_TYPE(o)));
  if (name) PyErr_Format(PyExc_TypeError, msg::kTypeMismatch, name.get(), label);
  return false;
}

bool index_in(PyObject* o, std::int64_t lo, std::int64_t hi, std::int64_t& out) noexcept {
  Ref index = Ref::steal(PyNumber_Index(o));
  if (!index) return false;
  int overflow = 0;
  const long v = PyLong_AsLongAndOverflow(index.get(), &overflow);
  if (overflow != 0) {
    PyErr_Format(PyExc_OverflowError, msg::kIntBeyond64Bits, static_cast<long long>(lo), static_cast<long long>(hi));
    return false;
  }
  if (v == -1 && PyErr_Occurred()) return false;
  if (v < lo || v > hi) return raise_int_outside(lo, hi, v);
  out = v;
  return true;
}

bool raise_int_outside(std::int64_t lo, std::int64_t hi, std::int64_t v) noexcept {
  PyErr_Format(PyExc_ValueError, msg::kIntOutside, static_cast<long long>(lo), static_cast<long long>(hi),
               static_cast<long long>(v));
  return false;
}

bool raise_not_choice(PyObject* o, const char* choices) noexcept {
  // The first characters of the str (of its own class, so that no
  // subclass's __repr__ runs), shown whole as a literal and then "...".
  constexpr Py_ssize_t kShown = 40;
  const bool cut = PyUnicode_GET_LENGTH(o) > kShown;
  Ref head = Ref::steal(PyUnicode_Substring(o, 0, cut ? kShown : PyUnicode_GET_LENGTH(o)));
  Ref shown = head ? Ref::steal(PyObject_Repr(head.get())) : Ref();
  if (shown && cut) shown = Ref::steal(PyUnicode_FromFormat(msg::kCutValue, shown.get()));
  if (shown) PyErr_Format(PyExc_ValueError, msg::kNotChoice, choices, shown.get());
  return false;
}

void* capsule_pointer(PyObject* o, const char* name) noexcept {
  if (!PyCapsule_CheckExact(o)) [[unlikely]] {
    Ref type = type_qualname(reinterpret_cast<PyObject*>(Py_TYPE(o)));
    if (type) PyErr_Format(PyExc_TypeError, msg::kNotCapsule, type.get(), name);
    return nullptr;
  }
  const char* has = PyCapsule_GetName(o);
  if (has == nullptr || std::strcmp(has, name) != 0) [[unlikely]] {
    PyErr_Clear();
    if (has == nullptr) {
      PyErr_Format(PyExc_TypeError, msg::kCapsuleUnnamed, name);
    } else {
      PyErr_Format(PyExc_TypeError, msg::kCapsuleOtherName, has, name);
    }
    return nullptr;
  }
  return PyCapsule_GetPointer(o, name);
}

PyObject* from_ascii(const char* data, std::size_t size) noexcept {
  PyObject* s = PyUnicode_New(static_cast<Py_ssize_t>(size), 127);
  if (s != nullptr) std::memcpy(ascii_data(s), data, size);
  return s;
}

PyObject* render(PyObject* o) noexcept {
  Ref text = Ref::steal(PyObject_Str(o));
  if (!text) {
    PyErr_WriteUnraisable(o);
    Ref name = type_name(reinterpret_cast<PyObject*>(Py_TYPE(o)), "__name__");
    if (name) return PyUnicode_FromFormat(msg::kUnprintable, name.get());
    return PyUnicode_FromString(msg::kUnprintableUnknown);
  }
  if (PyUnicode_AsUTF8AndSize(text.get(), nullptr) != nullptr) return text.release();
  // Lone surrogates: let them through the encoder, then replace every invalid byte.
  PyErr_Clear();
  Ref bytes = Ref::steal(PyUnicode_AsEncodedString(text.get(), "utf-8", "surrogatepass"));
  if (!bytes) return nullptr;
  return PyUnicode_DecodeUTF8(PyBytes_AS_STRING(bytes.get()), PyBytes_GET_SIZE(bytes.get()), "replace");
}

}  // namespace moxen::convert

namespace moxen {

const char* short_type_name(PyObject* object) noexcept {
  const char* name = Py_TYPE(object)->tp_name;
  const char* dot = std::strrchr(name, '.');
  return dot != nullptr ? dot + 1 : name;
}

}  // namespace moxen
