// The seven module functions: entry routines for the function table.
//
// Each is thin: its parameters are converted by the binder of
// boundary/function.hpp, its body calls the core, and its result goes back
// through the result converters.
#pragma once

#include "../boundary/python.hpp"

namespace moxen::helpers {

// METH_FASTCALL | METH_KEYWORDS entries.
PyObject* safe_float(PyObject* module, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) noexcept;
PyObject* truncate_to_day(PyObject* module, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) noexcept;
PyObject* str_to_date(PyObject* module, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) noexcept;
PyObject* date_to_str(PyObject* module, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) noexcept;
PyObject* ms_to_date(PyObject* module, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) noexcept;

// METH_NOARGS entries.
PyObject* now_date(PyObject* module, PyObject* unused) noexcept;
PyObject* now_ms(PyObject* module, PyObject* unused) noexcept;

}  // namespace moxen::helpers
