// Converters between Python objects and native values, one per native kind.
//
// Argument converters fill `out` and return true, or return false with the
// interpreter's exception set (the binder then applies the argument-error
// rule). Result converters return a new reference, or nullptr with an
// exception set. Date-times need the datetime C API, which is moxen's
// process state: their converters are in state/datetime.hpp.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "boundary/error.hpp"
#include "boundary/messages.hpp"
#include "boundary/object.hpp"
#include "boundary/python.hpp"
#if PY_VERSION_HEX < 0x030B0000
#include <longintrepr.h>
#endif

namespace moxen::convert {

// The value of an exact int that fits in one or two internal digits, read
// without a call into the interpreter; false for anything else (the caller
// then takes the interpreter's own conversion, which gives the same value).
inline bool compact_int(PyObject* o, long& out) noexcept {
  if (!PyLong_CheckExact(o)) return false;
#if PY_VERSION_HEX >= 0x030C0000
  auto* v = reinterpret_cast<PyLongObject*>(o);
  if (!PyUnstable_Long_IsCompact(v)) return false;
  out = static_cast<long>(PyUnstable_Long_CompactValue(v));
  return true;
#else
  const Py_ssize_t size = Py_SIZE(o);
  const digit* d = reinterpret_cast<PyLongObject*>(o)->ob_digit;
  switch (size) {
    case 0: out = 0; return true;
    case 1: out = static_cast<long>(d[0]); return true;
    case -1: out = -static_cast<long>(d[0]); return true;
    case 2: out = static_cast<long>(d[0]) | static_cast<long>(d[1]) << PyLong_SHIFT; return true;
    case -2: out = -(static_cast<long>(d[0]) | static_cast<long>(d[1]) << PyLong_SHIFT); return true;
    default: return false;
  }
#endif
}

// float64: the stored double of an exact float, else PyFloat_AsDouble.
inline bool float64(PyObject* o, double& out) noexcept {
  if (PyFloat_CheckExact(o)) [[likely]] {
    out = PyFloat_AS_DOUBLE(o);
    return true;
  }
  out = PyFloat_AsDouble(o);
  return !(out == -1.0 && PyErr_Occurred());
}

// int64: PyLong_AsLong, which calls __index__ on objects that are not int.
inline bool int64(PyObject* o, std::int64_t& out) noexcept {
  static_assert(sizeof(long) == sizeof(std::int64_t));
  long v;
  if (compact_int(o, v)) [[likely]] {
    out = v;
    return true;
  }
  out = PyLong_AsLong(o);
  return !(out == -1 && PyErr_Occurred());
}

MOXEN_COLD bool raise_out_of_range_integral() noexcept;

// uint32: int64, then limited to [0, 4294967295].
inline bool uint32(PyObject* o, std::uint32_t& out) noexcept {
  std::int64_t v;
  if (!int64(o, v)) return false;
  if (v < 0 || v > 0xFFFF'FFFF) [[unlikely]] return raise_out_of_range_integral();
  out = static_cast<std::uint32_t>(v);
  return true;
}

// int32: int64, then limited to [-2147483648, 2147483647].
inline bool int32(PyObject* o, std::int32_t& out) noexcept {
  std::int64_t v;
  if (!int64(o, v)) return false;
  if (v < INT32_MIN || v > INT32_MAX) [[unlikely]] return raise_out_of_range_integral();
  out = static_cast<std::int32_t>(v);
  return true;
}

// The __qualname__ of a type as a new str that reads as UTF-8, or
// "<failed to extract type name>" when it has none that does; nullptr only
// when there is no memory. Only a metaclass's own __qualname__ runs Python
// code here; no repr() is taken.
MOXEN_COLD Ref type_qualname(PyObject* type) noexcept;

// TypeError "'<qualname of type(o)>' object cannot be converted to '<label>'".
MOXEN_COLD bool raise_type_mismatch(PyObject* o, const char* label) noexcept;

// The characters of a compact ASCII str (as PyUnicode_New makes one for
// maxchar 127), which follow its header: PyUnicode_DATA would ask the str's
// kind and layout first, at every call.
inline char* ascii_data(PyObject* s) noexcept { return reinterpret_cast<char*>(reinterpret_cast<PyASCIIObject*>(s) + 1); }

// text: the UTF-8 form cached in the str, borrowed for as long as `o` lives.
inline bool text(PyObject* o, std::string_view& out) noexcept {
  if (!PyUnicode_Check(o)) [[unlikely]] return raise_type_mismatch(o, msg::kTextLabel);
  if (PyUnicode_IS_COMPACT_ASCII(o)) [[likely]] {  // ASCII is its own UTF-8 form
    out = std::string_view(static_cast<const char*>(PyUnicode_DATA(o)), static_cast<std::size_t>(PyUnicode_GET_LENGTH(o)));
    return true;
  }
  Py_ssize_t size;
  const char* data = PyUnicode_AsUTF8AndSize(o, &size);
  if (data == nullptr) return false;
  out = std::string_view(data, static_cast<std::size_t>(size));
  return true;
}

// The companions' converters (function.hpp's arg::Index, Choice and
// CapsuleOrNone), each raising its refusal and returning false (nullptr).
//
// An int from `lo` to `hi` through __index__, for what is not a small exact int.
bool index_in(PyObject* o, std::int64_t lo, std::int64_t hi, std::int64_t& out) noexcept;
// ValueError "must be an int from <lo> to <hi>, not <v>".
MOXEN_COLD bool raise_int_outside(std::int64_t lo, std::int64_t hi, std::int64_t v) noexcept;
// ValueError "must be <choices>, not <the repr of o>", the repr of its first
// 40 characters and "..." when it is longer.
MOXEN_COLD bool raise_not_choice(PyObject* o, const char* choices) noexcept;
// The pointer of a PyCapsule named `name`, or nullptr with TypeError naming
// what `o` is (another type, a capsule of another name or of none).
void* capsule_pointer(PyObject* o, const char* name) noexcept;

inline PyObject* from_float64(double v) noexcept { return PyFloat_FromDouble(v); }
inline PyObject* from_int64(std::int64_t v) noexcept { return PyLong_FromLong(v); }
inline PyObject* from_int32(std::int32_t v) noexcept { return PyLong_FromLong(v); }
inline PyObject* from_text(std::string_view v) noexcept {
  return PyUnicode_FromStringAndSize(v.data(), static_cast<Py_ssize_t>(v.size()));
}
// A new str from bytes known to be ASCII (no decoding pass).
PyObject* from_ascii(const char* data, std::size_t size) noexcept;

// str(o) with lone surrogates replaced, or the unprintable fallback.
PyObject* render(PyObject* o) noexcept;

}  // namespace moxen::convert

namespace moxen {

// The name of an object's type for messages, without its module: "Candle",
// not "builtins.Candle", as the interpreter's own messages show it.
const char* short_type_name(PyObject* object) noexcept;

// ASCII text that a body gives as its length and a writer of exactly that
// many bytes: the conversion writes it straight into the new str, with no
// buffer in between.
template <class Writer>
struct AsciiText {
  std::size_t size;
  Writer write;  // void(char* out) noexcept
};
// Spelled out for compilers without deduction from aggregate initialisation (clang before 17).
template <class Writer>
AsciiText(std::size_t, Writer) -> AsciiText<Writer>;

// Result conversion: one overload per native kind that a function body or a
// record field gives back (the classes add theirs beside their types). Each
// returns a new reference, or nullptr with an exception set.
inline PyObject* to_python(double v) noexcept { return convert::from_float64(v); }
inline PyObject* to_python(std::int64_t v) noexcept { return convert::from_int64(v); }
inline PyObject* to_python(std::int32_t v) noexcept { return convert::from_int32(v); }
inline PyObject* to_python(std::string_view v) noexcept { return convert::from_text(v); }
inline PyObject* to_python(Ref v) noexcept { return v.release(); }
template <class W>
inline PyObject* to_python(const AsciiText<W>& v) noexcept {
  PyObject* s = PyUnicode_New(static_cast<Py_ssize_t>(v.size), 127);
  if (s != nullptr) v.write(convert::ascii_data(s));
  return s;
}
// A body's value, or its error value raised.
template <class T>
inline PyObject* to_python(Result<T> r) noexcept {
  if (!r.ok()) [[unlikely]] return raise(r.error());
  return to_python(std::move(r.value()));
}

}  // namespace moxen
