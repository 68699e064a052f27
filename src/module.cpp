// The module `moxen`: its definition, its registration tables and start-up.
//
// Start-up claims the process for the first interpreter that imports the
// module, then registers the classes and functions of the tables below in
// order. The module object, the type objects and the enumeration members
// live until the process ends.
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "boundary/classes.hpp"
#include "boundary/interpreter.hpp"
#include "boundary/messages.hpp"
#include "boundary/object.hpp"
#include "helpers/date_text.hpp"
#include "helpers/safe_float.hpp"
#include "helpers/timestamps.hpp"
#include "types/capi.hpp"
#include "types/enum_classes.hpp"
#include "types/record_classes.hpp"

namespace moxen {
namespace {

using namespace types;

// Single-phase definition; per-module state size 0 so that a repeated
// initialisation calls PyInit_moxen again, which hands back the same module.
// It is followed by the C interface of moxen.h: its empty documentation sits
// just past it, which is how moxen_import() knows the definition is moxen's.
moxen_module_definition g_definition = {
    .definition =
        {
            .m_base = PyModuleDef_HEAD_INIT,
            .m_name = "moxen",
            .m_doc = g_definition.doc,
            .m_size = 0,
            .m_methods = nullptr,
            .m_slots = nullptr,
            .m_traverse = nullptr,
            .m_clear = nullptr,
            .m_free = nullptr,
        },
    .doc = "",
    .capi = &state::kCapi,
};
static_assert(offsetof(moxen_module_definition, doc) == sizeof(PyModuleDef));

constexpr int kApiVersion = 1013;

// Classes, in registration order: the enumerations before the records whose
// fields use them, each in the order of its list.
#define MOXEN_ENUM_CLASS_ROW_(Name, ...) enum_class_def<Name>,
#define MOXEN_RECORD_CLASS_ROW_(Name, ...) record_class_def<Name>,
const ClassDef& (*const kClasses[])() noexcept = {
    MOXEN_ENUMS(MOXEN_ENUM_CLASS_ROW_)
    MOXEN_RECORDS(MOXEN_RECORD_CLASS_ROW_)
};
#undef MOXEN_RECORD_CLASS_ROW_
#undef MOXEN_ENUM_CLASS_ROW_
static_assert(std::size(kClasses) == MOXEN_CLASS_COUNT);

// Functions, in registration order: each row of src/helpers gives its name,
// parameters, converter kinds, body and documentation.
PyMethodDef g_functions[] = {
    helpers::safe_float::method(),
    helpers::truncate_to_day::method(),
    helpers::str_to_date::method(),
    helpers::date_to_str::method(),
    helpers::ms_to_date::method(),
    helpers::now_date::method(),
    helpers::now_ms::method(),
};

}  // namespace

namespace state {
// The module after the first successful start-up.
PyObject* g_module = nullptr;
}  // namespace state

namespace {

using state::g_module;

// Appends `name` to the module's __all__ (made on first use), then sets the attribute.
bool add_to_module(PyObject* module, PyObject* name, PyObject* value) noexcept {
  Ref all = Ref::steal(PyObject_GetAttrString(module, "__all__"));
  if (!all) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return false;
    PyErr_Clear();
    all = Ref::steal(PyList_New(0));
    if (!all || PyObject_SetAttrString(module, "__all__", all.get()) < 0) return false;
  }
  // __all__ is the list start-up made; anything else there is refused by PyList_Append.
  if (PyList_Append(all.get(), name) < 0) return false;
  return PyObject_SetAttr(module, name, value) == 0;
}

bool register_class(PyObject* module, const ClassDef& def) noexcept {
  PyTypeObject* type = prepare_class(def);
  if (type == nullptr) return false;
  Ref name = Ref::steal(PyUnicode_FromString(def.name));
  return name && add_to_module(module, name.get(), reinterpret_cast<PyObject*>(type));
}

bool register_function(PyObject* module, PyMethodDef& def) noexcept {
  PyObject* module_name = PyModule_GetNameObject(module);
  Ref owned_name = Ref::steal(module_name);
  if (!module_name) return false;
  Ref function = Ref::steal(PyCMethod_New(&def, module, module_name, nullptr));
  if (!function) return false;
  Ref name = Ref::steal(PyObject_GetAttrString(function.get(), "__name__"));
  if (!name) return false;
  if (!PyUnicode_Check(name.get())) [[unlikely]] fail(msg::kFunctionNameNotText);
  return add_to_module(module, name.get(), function.get());
}

bool register_all(PyObject* module) noexcept {
  for (auto class_def : kClasses) {
    if (!register_class(module, class_def())) return false;
  }
  for (PyMethodDef& def : g_functions) {
    if (!register_function(module, def)) return false;
  }
  return true;
}

PyObject* start_up() noexcept {
  const std::int64_t id = PyInterpreterState_GetID(PyInterpreterState_Get());
  if (id == -1) {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, msg::kNoExceptionSet);
    return nullptr;
  }
  if (!claim_interpreter(id)) {
    PyErr_SetString(PyExc_ImportError, msg::kSubinterpreter);
    return nullptr;
  }
  if (g_module != nullptr) return Py_NewRef(g_module);
  Ref module = Ref::steal(PyModule_Create2(&g_definition.definition, kApiVersion));
  if (!module || !register_all(module.get())) return nullptr;
  if (g_module == nullptr) g_module = module.release();  // held for the life of the process
  return Py_NewRef(g_module);
}

}  // namespace

}  // namespace moxen

extern "C" [[gnu::visibility("default")]] PyObject* PyInit_moxen() { return moxen::start_up(); }
