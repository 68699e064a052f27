// moxen_arrow: moxen's records to and from Arrow columns, through the Arrow
// PyCapsule interface, so that pyarrow, polars, DuckDB, nanoarrow and any
// other Arrow library read and produce them without a copy through Python
// and without a build-time dependency on any of them.
//
// A client of moxen's public C interface (moxen.h) like any outside binary:
// records are read with read_* and made with make_*, whose checks every
// imported value passes.
#include "arrow/bridge.hpp"

#include <cstring>

namespace moxen::arrow {

const moxen_capi* g_api = nullptr;

#define MOXEN_ARROW_RECORD_ROW_(Name, lower, doc, FIELDS)                                                   \
  {#Name, MOXEN_CLASS_##Name, fields_##lower::kFields, std::size(fields_##lower::kFields), sizeof(moxen_##lower), \
   [](PyObject* record, void* out) { return g_api->read_##lower(record, static_cast<moxen_##lower*>(out)); },   \
   [](const void* in) { return g_api->make_##lower(static_cast<const moxen_##lower*>(in)); }},
const Record kRecords[kRecordCount] = {MOXEN_RECORDS(MOXEN_ARROW_RECORD_ROW_)};
#undef MOXEN_ARROW_RECORD_ROW_

PyTypeObject* g_types[MOXEN_CLASS_COUNT] = {};

namespace {

PyMethodDef g_functions[] = {
    {"to_arrow", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(to_arrow)), METH_VARARGS | METH_KEYWORDS,
     "to_arrow(records, record_class=None, *, batch_rows=65536, unit='us')\n--\n\n"
     "The records (of one class; give record_class for an empty sequence) as an Arrow stream:\n"
     "an object with __arrow_c_stream__ and __arrow_c_schema__, one column per field,\n"
     "batches of at most batch_rows rows, date-times as timestamp[unit, tz=UTC]."},
    {"from_arrow", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(from_arrow)),
     METH_VARARGS | METH_KEYWORDS,
     "from_arrow(data, record_class)\n--\n\n"
     "A list of records of record_class, one per row of data (anything with __arrow_c_stream__\n"
     "or __arrow_c_array__), read from the columns named as its fields."},
    {"iter_batches", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(iter_batches)),
     METH_VARARGS | METH_KEYWORDS,
     "iter_batches(data, record_class)\n--\n\n"
     "An iterator over the batches of data, each one a list of records of record_class."},
    {"enable_pickling", enable_pickling, METH_NOARGS,
     "enable_pickling()\n--\n\n"
     "Registers reduce() with copyreg for moxen's eleven classes, so that pickle and copy take\n"
     "their records and members (rebuilt through the same checks as make_*)."},
    {"pickle_dispatch_table", pickle_dispatch_table, METH_NOARGS,
     "pickle_dispatch_table()\n--\n\n"
     "A new dict {class: reduce} for the eleven classes, for one Pickler's dispatch_table."},
    {"reduce", reduce, METH_O,
     "reduce(object, /)\n--\n\nThe pickle reduction of a moxen record or enumeration member."},
    {"rebuild_record", rebuild_record, METH_O,
     "rebuild_record(data, /)\n--\n\nA record rebuilt from its reduction, every field checked."},
    {"rebuild_member", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(rebuild_member)), METH_FASTCALL,
     "rebuild_member(class_id, value, /)\n--\n\nAn enumeration member rebuilt from its reduction."},
    {nullptr, nullptr, 0, nullptr},
};

int exec_module(PyObject* module) {
  const moxen_capi* api = moxen_import();
  if (api == nullptr) return -1;
  g_api = api;
  for (int id = 0; id < MOXEN_CLASS_COUNT; ++id) g_types[id] = api->type(id);
  if (!add_out_types(module) || !add_in_types(module) || !keep_pickle_functions(module)) return -1;
  return 0;
}

PyModuleDef_Slot g_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
#if PY_VERSION_HEX >= 0x030C0000
    {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED},
#endif
    {0, nullptr},
};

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
}  // namespace moxen::arrow

extern "C" [[gnu::visibility("default")]] PyObject* PyInit_moxen_arrow() {
  return PyModuleDef_Init(&moxen::arrow::g_definition);
}
