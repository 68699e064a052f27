// The one way the boundary includes the interpreter's headers.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>
#if PY_VERSION_HEX < 0x030B0000
#include <longintrepr.h>
#endif

#if defined(__GNUC__)
#define MOXEN_COLD [[gnu::cold, gnu::noinline]]
#else
#define MOXEN_COLD
#endif

namespace moxen {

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

}  // namespace moxen
