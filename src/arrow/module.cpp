// moxen_arrow: moxen's records to and from Arrow columns, through the Arrow
// PyCapsule interface, so that pyarrow, polars, DuckDB, nanoarrow and any
// other Arrow library read and produce them without a copy through Python
// and without a build-time dependency on any of them.
//
// A client of moxen's public C interface (moxen.h) like any outside binary:
// records are read with read_* and made with make_*, whose checks every
// imported value passes.
#include "arrow/bridge.hpp"

#include <climits>
#include <cstring>

namespace moxen::arrow {

// Null until exec_module stores the table that moxen_import returns. The kRecords conversions and
// to_arrow call through it without a null check, so none of them may run before the module has
// been executed.
const moxen_capi* g_api = nullptr;

// The values are positional, so their order must match the members of Record. The two lambdas hide
// the struct's type behind void*: the caller must pass memory that is sized and aligned for that
// moxen_ struct, and read gives 0 on success. They capture nothing and look up g_api at each call,
// so the table can exist before moxen is imported.
#define MOXEN_ARROW_RECORD_ROW_(Name, lower, doc, FIELDS)                                                   \
  {#Name, MOXEN_CLASS_##Name, fields_##lower::kFields, std::size(fields_##lower::kFields), sizeof(moxen_##lower), \
   [](PyObject* record, void* out) { return g_api->read_##lower(record, static_cast<moxen_##lower*>(out)); },   \
   [](const void* in) { return g_api->make_##lower(static_cast<const moxen_##lower*>(in)); }},
// Too many rows for kRecordCount fail to compile, but too few would silently leave empty entries
// at the end.
const Record kRecords[kRecordCount] = {MOXEN_RECORDS(MOXEN_ARROW_RECORD_ROW_)};
#undef MOXEN_ARROW_RECORD_ROW_

// Indexed by class id, and null until exec_module fills it.
PyTypeObject* g_types[MOXEN_CLASS_COUNT] = {};

namespace {

// The module's functions, one row each.
using to_arrow_row = Function<
    "to_arrow",
    "The records (of one class; give record_class for an empty sequence) as an Arrow stream:\n"
    "an object with __arrow_c_stream__ and __arrow_c_schema__, one column per field,\n"
    "batches of at most batch_rows rows, date-times as timestamp[unit, tz=UTC].",
    to_arrow, Param<"records", arg::Tuple>, Param<"record_class", RecordClassOrNone, Pass::Either, "None">,
    Param<"batch_rows", arg::Index<1, INT64_MAX>, Pass::Keyword, "65536">,
    Param<"unit", arg::Choice<"us", "ns">, Pass::Keyword, "'us'">>;
using from_arrow_row = Function<
    "from_arrow",
    "A list of records of record_class, one per row of data (anything with __arrow_c_stream__\n"
    "or __arrow_c_array__), read from the columns named as its fields.",
    from_arrow, Param<"data", arg::Object>, Param<"record_class", RecordClass>>;
using iter_batches_row = Function<
    "iter_batches", "An iterator over the batches of data, each one a list of records of record_class.",
    iter_batches, Param<"data", arg::Object>, Param<"record_class", RecordClass>>;
using enable_pickling_row = Function<
    "enable_pickling",
    "Registers reduce() with copyreg for moxen's eleven classes, so that pickle and copy take\n"
    "their records and members (rebuilt through the same checks as make_*).",
    enable_pickling>;
using pickle_dispatch_table_row = Function<
    "pickle_dispatch_table", "A new dict {class: reduce} for the eleven classes, for one Pickler's dispatch_table.",
    pickle_dispatch_table>;
using reduce_row = Function<"reduce", "The pickle reduction of a moxen record or enumeration member.", reduce,
                            Param<"object", arg::Object, Pass::Positional>>;
using rebuild_record_row = Function<"rebuild_record", "A record rebuilt from its reduction, every field checked.",
                                    rebuild_record, Param<"data", arg::Bytes, Pass::Positional>>;
using rebuild_member_row = Function<
    "rebuild_member", "An enumeration member rebuilt from its reduction.", rebuild_member,
    Param<"class_id", arg::Index<INT64_MIN, INT64_MAX>, Pass::Positional>,
    Param<"value", arg::Index<INT64_MIN, INT64_MAX>, Pass::Positional>>;

// A row type declared above reaches Python only if it is listed here, before the null entry at
// which the interpreter stops reading.
PyMethodDef g_functions[] = {
    to_arrow_row::method(),
    from_arrow_row::method(),
    iter_batches_row::method(),
    enable_pickling_row::method(),
    pickle_dispatch_table_row::method(),
    reduce_row::method(),
    rebuild_record_row::method(),
    rebuild_member_row::method(),
    {nullptr, nullptr, 0, nullptr},
};

// Both globals are filled before the add steps, so that code they call can already use them. The
// first step to fail ends the chain, and -1 makes the import raise the pending exception.
int exec_module(PyObject* module) {
  const moxen_capi* api = moxen_import();
  if (api == nullptr) return -1;
  g_api = api;
  for (int id = 0; id < MOXEN_CLASS_COUNT; ++id) g_types[id] = api->type(id);
  if (!add_out_types(module) || !add_in_types(module) || !keep_pickle_functions(module)) return -1;
  return 0;
}

// From Python 3.12 a module can refuse subinterpreters that don't share its state. This one must,
// since g_api, g_types and the stream type are held once per process.
PyModuleDef_Slot g_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
#if PY_VERSION_HEX >= 0x030C0000
    {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED},
#endif
    {0, nullptr},
};

// The size 0 means no per-module state, as everything is in globals, so the traverse, clear and
// free hooks stay null.
PyModuleDef g_definition = {
    PyModuleDef_HEAD_INIT,
    "moxen_arrow",
    "moxen's records to and from Arrow columns (pyarrow, polars, DuckDB, nanoarrow, Parquet).",
    0,
    g_functions,
    g_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

// The result is false on every path, so a failing converter can return this call directly. Both
// int and 5 are reported under the name int, but with different messages.
bool raise_not_record_class(PyObject* o) noexcept {
  const bool is_class = PyType_Check(o);
  Ref name = convert::type_qualname(is_class ? o : reinterpret_cast<PyObject*>(Py_TYPE(o)));
  if (name) {
    PyErr_Format(PyExc_TypeError, is_class ? msg::kArrowRecordClassIsClass : msg::kArrowRecordClassNotClass,
                 name.get());
  }
  return false;
}

}  // namespace moxen::arrow

// Returns the definition, not a finished module: the import system then creates the module and
// runs exec_module. The name after PyInit_ must stay equal to the module's name, and the symbol
// must stay exported for the loader to find it.
extern "C" [[gnu::visibility("default")]] PyObject* PyInit_moxen_arrow() {
  return PyModuleDef_Init(&moxen::arrow::g_definition);
}
