// Class preparation: the type recipe, the refusing constructor and the
// installation of class attributes with its nested-use guard.
#include "state/classes.hpp"

#include "boundary/error.hpp"
#include "boundary/messages.hpp"
#include "boundary/object.hpp"

namespace moxen {
namespace {

// Any call of a class: TypeError "No constructor defined for <__name__>".
PyObject* refuse_construction(PyTypeObject* type, PyObject*, PyObject*) noexcept {
  Ref name = Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__name__"));
  if (name && PyUnicode_Check(name.get())) {
    PyErr_Format(PyExc_TypeError, msg::kNoConstructor, name.get());
  } else {
    PyErr_Clear();
    PyErr_SetString(PyExc_TypeError, msg::kNoConstructorUnknown);
  }
  return nullptr;
}

// Raises RuntimeError(format % (a, b)) whose __cause__ is the pending exception.
MOXEN_COLD void raise_chained(const char* format, const char* a, const char* b = nullptr) noexcept {
  PendingError cause = PendingError::fetch();
  Ref text = Ref::steal(PyUnicode_FromFormat(format, a, b));
  if (!text) return;  // the text could not be made: its MemoryError stands
  Ref error = Ref::steal(PyObject_CallOneArg(PyExc_RuntimeError, text.get()));
  if (!error) return;
  if (cause.value) PyException_SetCause(error.get(), cause.value.release());
  PyErr_SetObject(PyExc_RuntimeError, error.get());
}

MOXEN_COLD PyTypeObject* fail_class(const ClassDef& def) noexcept {
  raise_chained(msg::kInitClass, def.name);
  return nullptr;
}

// Slots of a type: the class's own and the five the recipe adds.
constexpr std::size_t kMaxSlots = 16;

PyTypeObject* build_type(const ClassDef& def) noexcept {
  PyType_Slot slots[kMaxSlots];
  if (def.slots.size() + 5 > kMaxSlots) fail(msg::kTooManySlots);
  std::size_t n = 0;
  for (const PyType_Slot& slot : def.slots) slots[n++] = slot;
  slots[n++] = {Py_tp_doc, const_cast<char*>(def.doc)};
  slots[n++] = {Py_tp_base, &PyBaseObject_Type};
  slots[n++] = {Py_tp_new, reinterpret_cast<void*>(refuse_construction)};
  slots[n++] = {Py_tp_dealloc, reinterpret_cast<void*>(def.dealloc)};
  slots[n++] = {0, nullptr};
  PyType_Spec spec{
      .name = def.full_name,
      .basicsize = def.basic_size,
      .itemsize = 0,
      .flags = Py_TPFLAGS_DEFAULT,
      .slots = slots,
  };
  return reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&spec));
}

// The cells whose attributes this thread is installing, innermost last. A
// thread nests into each cell at most once (a nested use returns at once),
// so the number of cells bounds the depth.
constexpr std::size_t kMaxInstalling = 32;
}  // namespace
namespace state {
thread_local const ClassCell* t_installing[kMaxInstalling];
thread_local std::size_t t_installing_depth = 0;
}  // namespace state
namespace {
using state::t_installing;
using state::t_installing_depth;

bool installing_here(const ClassCell& cell) noexcept {
  for (std::size_t i = 0; i < t_installing_depth; ++i) {
    if (t_installing[i] == &cell) return true;
  }
  return false;
}

// Marks `cell` as being installed by this thread for the life of the guard.
class InstallingGuard {
 public:
  explicit InstallingGuard(const ClassCell& cell) noexcept {
    if (t_installing_depth == kMaxInstalling) fail(msg::kInstallingTooDeep);
    t_installing[t_installing_depth++] = &cell;
  }
  InstallingGuard(const InstallingGuard&) = delete;
  InstallingGuard& operator=(const InstallingGuard&) = delete;
  ~InstallingGuard() { --t_installing_depth; }
};

// Makes and sets the class attributes; false with the inner RuntimeError set.
bool install_attributes(const ClassDef& def, PyTypeObject* type) noexcept {
  ClassCell& cell = *def.cell;
  if (installing_here(cell)) return true;  // nested use by the installing thread: the type as it stands
  InstallingGuard guard(cell);
  const std::size_t count = def.attribute_names.size();
  // Every value is made before any is set; the tuple holds them meanwhile.
  Ref values = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(count)));
  if (!values) {
    raise_chained(msg::kInitAttribute, def.name, count > 0 ? def.attribute_names[0] : "");
    return false;
  }
  for (std::size_t i = 0; i < count; ++i) {
    PyObject* value = def.make_attribute(type, i);
    if (value == nullptr) {
      raise_chained(msg::kInitAttribute, def.name, def.attribute_names[i]);
      return false;
    }
    PyTuple_SET_ITEM(values.get(), static_cast<Py_ssize_t>(i), value);
  }
  // Making them runs the interpreter, which may let another thread complete
  // the installation meanwhile: its members stay, these are dropped.
  if (cell.installed) return true;
  for (std::size_t i = 0; i < count; ++i) {
    PyObject* value = PyTuple_GET_ITEM(values.get(), static_cast<Py_ssize_t>(i));
    if (PyObject_SetAttrString(reinterpret_cast<PyObject*>(type), def.attribute_names[i], value) != 0) {
      raise_chained(msg::kInitDict, def.name);
      return false;
    }
  }
  cell.installed = true;
  return true;
}

}  // namespace

PyObject* raise_already_borrowed() noexcept {
  PyErr_SetString(PyExc_RuntimeError, msg::kAlreadyBorrowed);
  return nullptr;
}

void* raise_no_memory() noexcept {
  PyErr_NoMemory();
  return nullptr;
}

PyTypeObject* prepare_class(const ClassDef& def) noexcept {
  ClassCell& cell = *def.cell;
  if (cell.type == nullptr) {
    PyTypeObject* built = build_type(def);
    if (built == nullptr) return fail_class(def);
    // Building runs the interpreter, which may run a nested start-up that
    // fills the cell first: its type is the class from then on, and this one
    // is dropped, never stored over it.
    if (cell.type == nullptr) {
      cell.type = built;  // held for the life of the process
    } else {
      Py_DECREF(built);
    }
  }
  if (!cell.installed && !install_attributes(def, cell.type)) return fail_class(def);
  return cell.type;
}

}  // namespace moxen
