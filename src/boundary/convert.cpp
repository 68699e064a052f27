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

bool raise_type_mismatch(PyObject* o, const char* label) noexcept {
  Ref name = type_name_as_text(reinterpret_cast<PyObject*>(Py_TYPE(o)), "__qualname__");
  if (name) {
    PyErr_Format(PyExc_TypeError, msg::kTypeMismatch, name.get(), label);
  } else {
    Ref unknown = Ref::steal(PyUnicode_FromString(msg::kUnknownTypeName));
    if (unknown) PyErr_Format(PyExc_TypeError, msg::kTypeMismatch, unknown.get(), label);
  }
  return false;
}

PyObject* from_ascii(const char* data, std::size_t size) noexcept {
  PyObject* s = PyUnicode_New(static_cast<Py_ssize_t>(size), 127);
  if (s != nullptr) std::memcpy(PyUnicode_DATA(s), data, size);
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
