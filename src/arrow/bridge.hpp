// The pieces of moxen_arrow that module.cpp assembles: the export (records to
// an Arrow stream, out.cpp) and the import (Arrow data to records, in.cpp),
// each with its Python functions and the types behind them.
#pragma once

#include "arrow/abi.hpp"
#include "arrow/records.hpp"
#include "boundary/convert.hpp"  // short_type_name
#include "boundary/messages.hpp"

#include <cstdint>

namespace moxen::arrow {

// Module functions, METH_VARARGS | METH_KEYWORDS.
PyObject* to_arrow(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* from_arrow(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* iter_batches(PyObject* self, PyObject* args, PyObject* kwargs);

// Opt-in pickling (pickle.cpp): METH_O, METH_FASTCALL and METH_NOARGS.
PyObject* reduce(PyObject* self, PyObject* object);
PyObject* rebuild_record(PyObject* self, PyObject* data);
PyObject* rebuild_member(PyObject* self, PyObject* const* args, Py_ssize_t nargs);
PyObject* pickle_dispatch_table(PyObject* self, PyObject* unused);
PyObject* enable_pickling(PyObject* self, PyObject* unused);
// Keeps the module's rebuild functions and reduce for the reductions.
bool keep_pickle_functions(PyObject* module);

// Make the types of each half once per process and add them to `module`;
// false with an exception set.
bool add_out_types(PyObject* module);
bool add_in_types(PyObject* module);

// An instant as RFC 3339 text with nanoseconds, for messages ("2024-01-02T03:04:05.000000001Z").
void format_instant(std::int64_t seconds, std::uint32_t nanos, char (&out)[48]);

}  // namespace moxen::arrow
