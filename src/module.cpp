// The module `moxen`: its definition, its registration tables and start-up.
//
// Start-up claims the process for the first interpreter that imports the
// module, then registers the classes and functions of the tables below in
// order. The module object, the type objects and the enumeration members
// live until the process ends.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "boundary/classes.hpp"
#include "boundary/messages.hpp"
#include "boundary/object.hpp"
#include "helpers/helpers.hpp"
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
    .capi = &kCapi,
};
static_assert(offsetof(moxen_module_definition, doc) == sizeof(PyModuleDef));

constexpr int kApiVersion = 1013;

// Classes, in registration order: the enumerations before the records whose
// fields use them.
const ClassDef& (*const kClasses[])() noexcept = {
    enum_class_def<RunMode>,
    enum_class_def<TradeKind>,
    enum_class_def<TradeType>,
    enum_class_def<TradeSide>,
    enum_class_def<OrderStatus>,
    enum_class_def<CandleInterval>,
    enum_class_def<EventType>,
    record_class_def<Pair>,
    record_class_def<Candle>,
    record_class_def<Order>,
    record_class_def<Position>,
};

template <auto F>
constexpr PyCFunction as_cfunction() noexcept {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(F));
}
constexpr int kFastCall = METH_FASTCALL | METH_KEYWORDS;

// Functions, in registration order. Each doc is the signature line, "--", an
// empty line and the documentation; the interpreter splits it.
PyMethodDef g_functions[] = {
    {"safe_float", as_cfunction<helpers::safe_float>(), kFastCall,
     "safe_float(value, decimals)\n--\n\n安全浮点数"},
    {"truncate_to_day", as_cfunction<helpers::truncate_to_day>(), kFastCall,
     "truncate_to_day(date)\n--\n\n截断日期到天"},
    {"str_to_date", as_cfunction<helpers::str_to_date>(), kFastCall,
     "str_to_date(s)\n--\n\n字符串转日期"},
    {"date_to_str", as_cfunction<helpers::date_to_str>(), kFastCall,
     "date_to_str(d)\n--\n\n日期转字符串"},
    {"ms_to_date", as_cfunction<helpers::ms_to_date>(), kFastCall,
     "ms_to_date(ts)\n--\n\n时间戳转日期"},
    {"now_date", as_cfunction<helpers::now_date>(), METH_NOARGS,
     "now_date()\n--\n\n获取当前时间"},
    {"now_ms", as_cfunction<helpers::now_ms>(), METH_NOARGS,
     "now_ms()\n--\n\n获取当前时间戳"},
};

// The first interpreter to run start-up owns the module; -1 before that.
std::atomic<std::int64_t> g_owner{-1};
// The module after the first successful start-up.
PyObject* g_module = nullptr;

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
  if (!PyUnicode_Check(name.get())) {
    PyErr_SetString(PyExc_TypeError, msg::kFunctionNameNotText);
    return false;
  }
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
  std::int64_t owner = -1;
  if (!g_owner.compare_exchange_strong(owner, id) && owner != id) {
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

std::int64_t owning_interpreter() noexcept { return g_owner.load(); }

}  // namespace moxen

extern "C" [[gnu::visibility("default")]] PyObject* PyInit_moxen() { return moxen::start_up(); }
