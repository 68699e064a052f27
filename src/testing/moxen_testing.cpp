// moxen_testing: makes moxen records from Python, for tests.
//
// A client of moxen's public C interface (moxen.h) for everything that
// touches moxen's classes, exactly as any outside producer is: it holds none
// of moxen's process state. It shares with moxen the stateless boundary (the
// binder, the converters of numbers and text, the messages, the signature
// builder) and the lists of record fields, so each make_* is one row made
// from its record's list and binds and refuses arguments as moxen's own
// functions do.
//
// Each make_* takes every field of its record, by position or by keyword in
// field order, and returns a new record of moxen's class; fields(record)
// gives a record's fields back as a dict. Enumeration fields take a member
// of the right class or its int value; date-time fields take RFC 3339 text
// (read by moxen's own reader, so nanoseconds, leap seconds and years
// outside 1..9999 can be stored) or an aware UTC datetime.
#include <moxen.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

#include "boundary/convert.hpp"
#include "boundary/function.hpp"
#include "boundary/messages.hpp"
#include "boundary/object.hpp"
#include "lists/lists.hpp"

namespace moxen::testing {
namespace {

// moxen's interface, taken when this module is imported.
const moxen_capi* g_api = nullptr;

// ------------------------------------------------------------- converters
// One per field kind of the lists, named by the kind; each fills the C value
// of moxen's record struct from a Python object, or raises.

bool to_text(PyObject* o, moxen_text& out) noexcept {
  std::string_view v;
  if (!convert::text(o, v)) return false;
  out = {v.data(), v.size()};
  return true;
}

// RFC 3339 text through moxen's reader, or an aware UTC datetime.
bool to_datetime(PyObject* o, moxen_datetime& out) noexcept {
  if (!PyUnicode_Check(o)) return g_api->datetime_from_python(o, &out) == 0;
  moxen_text text;
  return to_text(o, text) && g_api->datetime_from_text(text.data, text.size, &out) == 0;
}

// A member of moxen's class `Id`, or an int naming one. A value outside the
// class is shown as its str(), or as "<unprintable int object>" when str()
// fails (an int too long to print, a subclass whose __str__ raises).
template <int Id, int Count, const char* Name>
bool to_member(PyObject* o, std::uint8_t& out) noexcept {
  if (Py_TYPE(o) == g_api->type(Id)) {
    out = static_cast<std::uint8_t>(g_api->enum_value(Id, o));
    return true;
  }
  if (!PyLong_Check(o)) {
    PyErr_Format(PyExc_TypeError, msg::kEnumArgument, Name);
    return false;
  }
  int overflow = 0;
  const long v = PyLong_AsLongAndOverflow(o, &overflow);
  if (v == -1 && PyErr_Occurred()) return false;
  if (overflow != 0 || v < 0 || v >= Count) [[unlikely]] {
    Ref shown = Ref::steal(convert::render(o));
    if (shown) PyErr_Format(PyExc_ValueError, msg::kEnumOutOfRange, Name, shown.get());
    return false;
  }
  out = static_cast<std::uint8_t>(v);
  return true;
}

// The argument converter of each field kind of the lists, named by the kind:
// field_args::DATETIME fills a moxen_datetime, and so on.
namespace field_args {
using TEXT = arg::Converter<moxen_text, to_text>;
using FLOAT64 = arg::Float64;
using INT64 = arg::Int64;
using INT32 = arg::Int32;
using DATETIME = arg::Converter<moxen_datetime, to_datetime>;
#define MOXEN_ENUM_KIND_(Name, ...)                      \
  inline constexpr char k##Name##Name[] = #Name;         \
  using Name = arg::Converter<std::uint8_t, to_member<MOXEN_CLASS_##Name, MOXEN_##Name##_COUNT, k##Name##Name>>;
MOXEN_ENUMS(MOXEN_ENUM_KIND_)
#undef MOXEN_ENUM_KIND_
}  // namespace field_args

// --------------------------------------------------------- the functions

// moxen's maker of the record whose public struct is P.
template <class P>
PyObject* (*const moxen_capi::*kMaker)(const P*);
#define MOXEN_MAKER_(Name, lower, ...) \
  template <>                          \
  PyObject* (*const moxen_capi::*kMaker<moxen_##lower>)(const moxen_##lower*) = &moxen_capi::make_##lower;
MOXEN_RECORDS(MOXEN_MAKER_)
#undef MOXEN_MAKER_

// The body of make_<record>: the converted fields, in list order, are the
// public struct's members in order (moxen checks that at compile time).
template <class P>
constexpr auto kMake = [](auto... fields) noexcept {
  const P record{fields...};
  return Ref::steal((g_api->*kMaker<P>)(&record));
};

// make_<record>(<fields>): one row per record, from its list.
#define MOXEN_PARAM_(KIND, name, doc) , Param<#name, field_args::KIND>
#define MOXEN_MAKE_ROW_(Name, lower, doc, FIELDS) \
  using make_##lower = Function<"make_" #lower, "A new moxen." #Name ".", kMake<moxen_##lower> FIELDS(MOXEN_PARAM_)>;
MOXEN_RECORDS(MOXEN_MAKE_ROW_)
#undef MOXEN_MAKE_ROW_
#undef MOXEN_PARAM_

// fields(record): {field name: value} in field order.
#define MOXEN_FIELD_NAME_(KIND, name, doc) #name,
#define MOXEN_FIELD_NAMES_(Name, lower, doc, FIELDS) constexpr const char* k##Name##Fields[] = {FIELDS(MOXEN_FIELD_NAME_)};
MOXEN_RECORDS(MOXEN_FIELD_NAMES_)
#undef MOXEN_FIELD_NAMES_
#undef MOXEN_FIELD_NAME_

PyObject* fields(PyObject*, PyObject* record) noexcept {
  const char* const* names = nullptr;
  std::size_t n = 0;
#define MOXEN_FIND_RECORD_(Name, ...)                       \
  if (Py_TYPE(record) == g_api->type(MOXEN_CLASS_##Name)) { \
    names = k##Name##Fields;                                \
    n = std::size(k##Name##Fields);                         \
  }
  MOXEN_RECORDS(MOXEN_FIND_RECORD_)
#undef MOXEN_FIND_RECORD_
  if (names == nullptr) {
    PyErr_Format(PyExc_TypeError, msg::kNotRecord, Py_TYPE(record)->tp_name);
    return nullptr;
  }
  Ref dict = Ref::steal(PyDict_New());
  for (std::size_t i = 0; dict && i < n; ++i) {
    Ref value = Ref::steal(PyObject_GetAttrString(record, names[i]));
    if (!value || PyDict_SetItemString(dict.get(), names[i], value.get()) < 0) return nullptr;
  }
  return dict.release();
}

#define MOXEN_METHOD_ROW_(Name, lower, ...) make_##lower::method(),
PyMethodDef g_functions[] = {
    MOXEN_RECORDS(MOXEN_METHOD_ROW_)
    {"fields", fields, METH_O, "fields(record)\n--\n\nThe fields of a moxen record as a dict, in field order."},
    {nullptr, nullptr, 0, nullptr},
};
#undef MOXEN_METHOD_ROW_

// Takes moxen's interface in the interpreter that imports this module, so it
// is refused in every interpreter but the one that owns moxen. A local
// first: a refusal must not clear the table that the owner's calls use.
int exec_module(PyObject*) noexcept {
  const moxen_capi* api = moxen_import();
  if (api == nullptr) return -1;
  g_api = api;
  return 0;
}

// Multi-phase, as moxen: every import, in whatever interpreter, runs the
// exec slot in that interpreter (a single-phase init function may be run
// with the main interpreter active instead), and from 3.12 on the
// interpreter refuses isolated interpreters, which moxen never serves,
// before the slot runs.
PyModuleDef_Slot g_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&exec_module)},
#if PY_VERSION_HEX >= 0x030C0000
    {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED},
#endif
    {0, nullptr},
};

PyModuleDef g_definition = {
    PyModuleDef_HEAD_INIT,
    "moxen_testing",
    "Makes moxen records (Pair, Candle, Order, Position) for tests.",
    0,
    g_functions,
    g_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace
}  // namespace moxen::testing

extern "C" [[gnu::visibility("default")]] PyObject* PyInit_moxen_testing() {
  return PyModuleDef_Init(&moxen::testing::g_definition);
}
