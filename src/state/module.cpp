// The module `moxen`: its definition, its registration tables and start-up.
//
// Start-up claims the process for the first interpreter that imports the
// module, then registers the classes and functions of the tables below in
// order. The module object, the type objects and the enumeration members
// live until the process ends.
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "boundary/messages.hpp"
#include "boundary/object.hpp"
#include "helpers/date_text.hpp"
#include "helpers/safe_float.hpp"
#include "helpers/timestamps.hpp"
#include "state/capi.hpp"
#include "state/classes.hpp"
#include "state/interpreter.hpp"
#include "types/enum_classes.hpp"
#include "types/record_classes.hpp"

namespace moxen {
namespace {

using namespace types;

PyObject* create_module(PyObject* spec, PyModuleDef* definition) noexcept;
int exec_module(PyObject* module) noexcept;

// Multi-phase initialisation, so that the interpreter runs start-up in the
// interpreter that imports the module, and nowhere else:
// - the create slot is start-up itself: it claims the process and hands back
//   the one module object of the process, made and registered on first use;
// - from 3.12 on, the slot below makes the interpreter refuse an isolated
//   interpreter (own GIL, own allocator) before any of this code runs there,
//   so such an interpreter never becomes the owner and nothing of moxen is
//   made with its allocator. Interpreters that share the main one's allocator
//   are let through to the create slot, which refuses all but the owner.
PyModuleDef_Slot g_slots[] = {
    {Py_mod_create, reinterpret_cast<void*>(&create_module)},
    {Py_mod_exec, reinterpret_cast<void*>(&exec_module)},
#if PY_VERSION_HEX >= 0x030C0000
    {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED},
#endif
    {0, nullptr},
};

// Per-module state size 0: moxen keeps nothing in the module's state, only
// in the process-wide cells below. The definition is followed by the C
// interface of moxen.h: its empty documentation sits just past it, which is
// how moxen_import() knows the definition is moxen's. The interpreter
// attaches this definition to the module that the create slot returns, so
// PyModule_GetDef finds it there.
moxen_module_definition g_definition = {
    .definition =
        {
            .m_base = PyModuleDef_HEAD_INIT,
            .m_name = "moxen",
            .m_doc = g_definition.doc,
            .m_size = 0,
            .m_methods = nullptr,
            .m_slots = g_slots,
            .m_traverse = nullptr,
            .m_clear = nullptr,
            .m_free = nullptr,
        },
    .doc = "",
    .capi = &state::kCapi,
};
static_assert(offsetof(moxen_module_definition, doc) == sizeof(PyModuleDef));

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

// The state block of the module, as it stood when the create slot handed
// the module back for another import. The interpreter then gives the module
// it is handed no state and allocates a new (empty) block before the exec
// slot runs; the exec slot frees this one once the module no longer points
// to it, as nothing else does. Without that, every import after the first
// would keep one block for the life of the process.
}  // namespace
namespace state {
void* g_replaced_state = nullptr;
}  // namespace state
namespace {
using state::g_replaced_state;

PyObject* hand_back_module() noexcept {
  g_replaced_state = PyModule_GetState(g_module);
  return Py_NewRef(g_module);
}

// Start-up: claims the process for this interpreter, then returns the module
// of the process, making it and registering everything on it the first time.
PyObject* create_module(PyObject* spec, PyModuleDef*) noexcept {
  const std::int64_t id = PyInterpreterState_GetID(PyInterpreterState_Get());
  if (id == -1) {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, msg::kNoExceptionSet);
    return nullptr;
  }
  if (!claim_interpreter(id)) {
    PyErr_SetString(PyExc_ImportError, msg::kSubinterpreter);
    return nullptr;
  }
  if (g_module != nullptr) return hand_back_module();
  // The name the import system gives (a dotted one inside a package); the
  // functions record it as their __module__.
  Ref name = Ref::steal(PyObject_GetAttrString(spec, "name"));
  if (!name) return nullptr;
  Ref module = Ref::steal(PyModule_NewObject(name.get()));
  if (!module || !register_all(module.get())) return nullptr;
  // An import nested in this one (from a garbage-collector callback, say)
  // may have stored its module meanwhile: that one stays the module.
  if (g_module == nullptr) g_module = module.release();  // held for the life of the process
  return hand_back_module();
}

// Everything is registered by the create slot; what is left is the state
// block that the interpreter replaced on this import (see g_replaced_state).
int exec_module(PyObject* module) noexcept {
  void* replaced = g_replaced_state;
  g_replaced_state = nullptr;
  if (replaced != nullptr && module == g_module && PyModule_GetState(module) != replaced) PyMem_Free(replaced);
  return 0;
}

}  // namespace

}  // namespace moxen

extern "C" [[gnu::visibility("default")]] PyObject* PyInit_moxen() {
  return PyModuleDef_Init(&moxen::g_definition.definition);
}
