// moxen_testing: makes moxen records from Python, for tests.
//
// A client of moxen's public C interface (moxen.h) and of nothing else from
// moxen, built exactly as any outside producer would be. Each make_* takes
// every field of its record, by position or by keyword in field order, and
// returns a new record of moxen's class; fields(record) gives a record's
// fields back as a dict. Enumeration fields take a member of the right class
// or its int value; date-time fields take RFC 3339 text (read by moxen's own
// reader, so nanoseconds, leap seconds and years outside 1..9999 can be
// stored) or an aware UTC datetime.
#include <moxen.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>

namespace {

// moxen's interface, taken when this module is imported.
const moxen_capi* g_api = nullptr;

// The texts this module shows besides moxen's own.
constexpr const char kTooManyPositional[] = "%s() takes %zd positional arguments but %zd %s given";
constexpr const char kUnexpectedKeyword[] = "%s() got an unexpected keyword argument '%U'";
constexpr const char kMultipleValues[] = "%s() got multiple values for argument '%s'";
constexpr const char kMissingArguments[] = "%s() missing %zd required positional %s: %s";
constexpr const char kArgumentPrefix[] = "argument '%s': %U";
constexpr const char kNotText[] = "'%U' object cannot be converted to 'str'";
constexpr const char kUnknownTypeName[] = "<failed to extract type name>";
constexpr const char kOutOfRangeIntegral[] = "out of range integral type conversion attempted";
constexpr const char kEnumArgument[] = "expected an int or a member of %s";
constexpr const char kEnumOutOfRange[] = "%s has no member with value %S";
constexpr const char kNotRecord[] = "fields() takes a moxen record, not '%s'";

// ---------------------------------------------------------------- binding

// str(o) as moxen's own messages show it: lone surrogates become U+FFFD
// (one per byte), and an object whose str() raises is reported to
// sys.unraisablehook and shown as "<unprintable Name object>".
PyObject* render(PyObject* o) {
  PyObject* text = PyObject_Str(o);
  if (text == nullptr) {
    PyErr_WriteUnraisable(o);
    PyObject* name = PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(o)), "__name__");
    PyObject* shown = name != nullptr && PyUnicode_Check(name) ? PyUnicode_FromFormat("<unprintable %U object>", name)
                                                               : (PyErr_Clear(), PyUnicode_FromString("<unprintable object>"));
    Py_XDECREF(name);
    return shown;
  }
  if (PyUnicode_AsUTF8AndSize(text, nullptr) != nullptr) return text;
  PyErr_Clear();
  PyObject* bytes = PyUnicode_AsEncodedString(text, "utf-8", "surrogatepass");
  Py_DECREF(text);
  if (bytes == nullptr) return nullptr;
  PyObject* shown = PyUnicode_DecodeUTF8(PyBytes_AS_STRING(bytes), PyBytes_GET_SIZE(bytes), "replace");
  Py_DECREF(bytes);
  return shown;
}

// Fills `out[0..n)` from a vectorcall's arguments by position, then by
// keyword; false with the TypeError a Python function would raise.
bool bind(const char* function, const char* const* params, Py_ssize_t n, PyObject* const* args, Py_ssize_t nargsf,
          PyObject* kwnames, PyObject** out) {
  const Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
  if (nargs > n) {
    PyErr_Format(PyExc_TypeError, kTooManyPositional, function, n, nargs, nargs == 1 ? "was" : "were");
    return false;
  }
  for (Py_ssize_t i = 0; i < n; ++i) out[i] = i < nargs ? args[i] : nullptr;
  const Py_ssize_t nkw = kwnames != nullptr ? PyTuple_GET_SIZE(kwnames) : 0;
  for (Py_ssize_t k = 0; k < nkw; ++k) {
    PyObject* key = PyTuple_GET_ITEM(kwnames, k);
    Py_ssize_t i = 0;
    while (i < n && PyUnicode_CompareWithASCIIString(key, params[i]) != 0) ++i;
    if (i == n) {
      PyObject* shown = render(key);
      if (shown != nullptr) PyErr_Format(PyExc_TypeError, kUnexpectedKeyword, function, shown);
      Py_XDECREF(shown);
      return false;
    }
    if (out[i] != nullptr) {
      PyErr_Format(PyExc_TypeError, kMultipleValues, function, params[i]);
      return false;
    }
    out[i] = args[nargs + k];
  }
  Py_ssize_t total = 0;
  for (Py_ssize_t i = 0; i < n; ++i) total += out[i] == nullptr;
  if (total == 0) return true;
  // "'a'", "'a' and 'b'", "'a', 'b', and 'c'", in a buffer of fixed size:
  // the names are this module's own field names.
  char missing[512];
  std::size_t at = 0;
  const auto put = [&](const char* text) {
    for (; *text != '\0' && at + 1 < sizeof missing; ++text) missing[at++] = *text;
  };
  Py_ssize_t count = 0;
  for (Py_ssize_t i = 0; i < n; ++i) {
    if (out[i] != nullptr) continue;
    if (++count > 1) put(total > 2 ? (count == total ? ", and " : ", ") : " and ");
    put("'");
    put(params[i]);
    put("'");
  }
  missing[at] = '\0';
  PyErr_Format(PyExc_TypeError, kMissingArguments, function, total, total == 1 ? "argument" : "arguments", missing);
  return false;
}

// An exact TypeError from converting `param` is raised again behind the
// prefix "argument '<param>': ", keeping its __cause__; others pass as they are.
void prefix_argument_error(const char* param) {
  if (PyErr_Occurred() != PyExc_TypeError) return;
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  PyObject* cause = PyException_GetCause(value);
  PyObject* shown = render(value);
  PyObject* message = shown != nullptr ? PyUnicode_FromFormat(kArgumentPrefix, param, shown) : nullptr;
  Py_XDECREF(shown);
  PyObject* replacement = message != nullptr ? PyObject_CallOneArg(PyExc_TypeError, message) : nullptr;
  if (replacement != nullptr) {
    if (cause != nullptr) PyException_SetCause(replacement, cause);
    PyErr_SetObject(PyExc_TypeError, replacement);
  } else {
    Py_XDECREF(cause);
  }
  Py_XDECREF(replacement);
  Py_XDECREF(message);
  Py_XDECREF(type);
  Py_XDECREF(value);
  Py_XDECREF(traceback);
}

// ------------------------------------------------------------- converters
// One per field kind of moxen.h's lists, named by the kind; each fills the C
// value of moxen's record struct from a Python object.

namespace kinds {

struct TEXT {
  static bool refuse(PyObject* o) {
    PyObject* name = PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(o)), "__qualname__");
    if (name == nullptr || !PyUnicode_Check(name) || PyUnicode_AsUTF8AndSize(name, nullptr) == nullptr) {
      PyErr_Clear();
      Py_XSETREF(name, PyUnicode_FromString(kUnknownTypeName));
    }
    if (name != nullptr) PyErr_Format(PyExc_TypeError, kNotText, name);
    Py_XDECREF(name);
    return false;
  }
  static bool convert(PyObject* o, moxen_text& out) {
    if (!PyUnicode_Check(o)) return refuse(o);
    Py_ssize_t size;
    out.data = PyUnicode_AsUTF8AndSize(o, &size);  // UnicodeEncodeError for lone surrogates
    out.size = static_cast<std::size_t>(size);
    return out.data != nullptr;
  }
};

struct FLOAT64 {
  static bool convert(PyObject* o, double& out) {
    out = PyFloat_AsDouble(o);
    return !(out == -1.0 && PyErr_Occurred());
  }
};

// The interpreter's conversion to a C long, as moxen's own int parameters
// use it (with its messages): a long is 64 bits on every platform moxen
// builds for.
static_assert(sizeof(long) == sizeof(std::int64_t));
struct INT64 {
  static bool convert(PyObject* o, std::int64_t& out) {
    out = PyLong_AsLong(o);
    return !(out == -1 && PyErr_Occurred());
  }
};

struct INT32 {
  static bool convert(PyObject* o, std::int32_t& out) {
    std::int64_t v;
    if (!INT64::convert(o, v)) return false;
    if (v < INT32_MIN || v > INT32_MAX) {
      PyErr_SetString(PyExc_OverflowError, kOutOfRangeIntegral);
      return false;
    }
    out = static_cast<std::int32_t>(v);
    return true;
  }
};

// RFC 3339 text through moxen's reader, or an aware UTC datetime.
struct DATETIME {
  static bool convert(PyObject* o, moxen_datetime& out) {
    if (!PyUnicode_Check(o)) return g_api->datetime_from_python(o, &out) == 0;
    moxen_text text;
    return TEXT::convert(o, text) && g_api->datetime_from_text(text.data, text.size, &out) == 0;
  }
};

// A member of moxen's class `class_id`, or an int naming one.
bool convert_enum(PyObject* o, std::uint8_t& out, int class_id, int count, const char* name) {
  if (Py_TYPE(o) == g_api->type(class_id)) {
    out = static_cast<std::uint8_t>(g_api->enum_value(class_id, o));
    return true;
  }
  if (!PyLong_Check(o)) {
    PyErr_Format(PyExc_TypeError, kEnumArgument, name);
    return false;
  }
  int overflow = 0;
  const long v = PyLong_AsLongAndOverflow(o, &overflow);
  if (v == -1 && PyErr_Occurred()) return false;
  if (overflow != 0 || v < 0 || v >= count) {
    PyErr_Format(PyExc_ValueError, kEnumOutOfRange, name, o);
    return false;
  }
  out = static_cast<std::uint8_t>(v);
  return true;
}
#define ENUM_KIND(Name, ...)                                                        \
  struct Name {                                                                     \
    static bool convert(PyObject* o, std::uint8_t& out) {                           \
      return convert_enum(o, out, MOXEN_CLASS_##Name, MOXEN_##Name##_COUNT, #Name); \
    }                                                                               \
  };
MOXEN_ENUMS(ENUM_KIND)
#undef ENUM_KIND

}  // namespace kinds

// --------------------------------------------------------- the functions

#define PARAM_NAME(KIND, name, doc) #name,
#define CONVERT_FIELD(KIND, name, doc)                          \
  if (!kinds::KIND::convert(bound[i++], record.name)) {         \
    prefix_argument_error(#name);                               \
    return nullptr;                                             \
  }
// "make_<lower>(a, b, ...)\n--\n\nA new moxen.<Name>.", from the field list.
struct Doc {
  char text[320];
};
template <std::size_t N>
constexpr Doc make_doc(const char* lower, const char* const (&params)[N], const char* name) {
  Doc d{};
  std::size_t at = 0;
  const auto put = [&](const char* s) {
    while (*s != '\0') d.text[at++] = *s++;
  };
  put("make_");
  put(lower);
  put("(");
  for (std::size_t i = 0; i < N; ++i) {
    if (i > 0) put(", ");
    put(params[i]);
  }
  put(")\n--\n\nA new moxen.");
  put(name);
  put(".");
  return d;
}

// make_<record>(<fields>): binds, converts in field order, asks moxen.
#define MAKE_FUNCTION(Name, lower, doc, FIELDS)                                                        \
  constexpr const char* k_##lower##_params[] = {FIELDS(PARAM_NAME)};                                   \
  constexpr Doc k_##lower##_doc = make_doc(#lower, k_##lower##_params, #Name);                         \
  PyObject* make_##lower(PyObject*, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {     \
    constexpr Py_ssize_t n = std::size(k_##lower##_params);                                            \
    PyObject* bound[n];                                                                                \
    if (!bind("make_" #lower, k_##lower##_params, n, args, nargsf, kwnames, bound)) return nullptr;    \
    moxen_##lower record{};                                                                            \
    Py_ssize_t i = 0;                                                                                  \
    FIELDS(CONVERT_FIELD)                                                                              \
    return g_api->make_##lower(&record);                                                               \
  }
MOXEN_RECORDS(MAKE_FUNCTION)
#undef MAKE_FUNCTION
#undef CONVERT_FIELD

// fields(record): {field name: value} in field order.
PyObject* fields(PyObject*, PyObject* record) {
  const char* const* names = nullptr;
  std::size_t n = 0;
#define FIND_RECORD(Name, lower, doc, FIELDS)                        \
  if (Py_TYPE(record) == g_api->type(MOXEN_CLASS_##Name)) {          \
    names = k_##lower##_params;                                      \
    n = std::size(k_##lower##_params);                               \
  }
  MOXEN_RECORDS(FIND_RECORD)
#undef FIND_RECORD
  if (names == nullptr) {
    PyErr_Format(PyExc_TypeError, kNotRecord, Py_TYPE(record)->tp_name);
    return nullptr;
  }
  PyObject* dict = PyDict_New();
  for (std::size_t i = 0; dict != nullptr && i < n; ++i) {
    PyObject* value = PyObject_GetAttrString(record, names[i]);
    if (value == nullptr || PyDict_SetItemString(dict, names[i], value) < 0) Py_CLEAR(dict);
    Py_XDECREF(value);
  }
  return dict;
}

#define METHOD_ROW(Name, lower, doc, FIELDS)                                                      \
  {"make_" #lower, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(make_##lower)),     \
   METH_FASTCALL | METH_KEYWORDS, k_##lower##_doc.text},
PyMethodDef g_functions[] = {
    MOXEN_RECORDS(METHOD_ROW)
    {"fields", fields, METH_O,
     "fields(record)\n--\n\nThe fields of a moxen record as a dict, in field order."},
    {nullptr, nullptr, 0, nullptr},
};
#undef METHOD_ROW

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

extern "C" [[gnu::visibility("default")]] PyObject* PyInit_moxen_testing() {
  return PyModuleDef_Init(&g_definition);
}
