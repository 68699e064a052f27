// Class preparation: the type recipe, the refusing constructor and the
// installation of class attributes with its nested-use guard.
#include "classes.hpp"

#include <algorithm>

#include "messages.hpp"
#include "object.hpp"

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

PyTypeObject* build_type(const ClassDef& def) noexcept {
  std::vector<PyType_Slot> slots(def.slots.begin(), def.slots.end());
  slots.push_back({Py_tp_doc, const_cast<char*>(def.doc)});
  slots.push_back({Py_tp_base, &PyBaseObject_Type});
  slots.push_back({Py_tp_new, reinterpret_cast<void*>(refuse_construction)});
  slots.push_back({Py_tp_dealloc, reinterpret_cast<void*>(def.release)});
  slots.push_back({0, nullptr});
  PyType_Spec spec{
      .name = def.full_name,
      .basicsize = def.basic_size,
      .itemsize = 0,
      .flags = Py_TPFLAGS_DEFAULT,
      .slots = slots.data(),
  };
  return reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&spec));
}

void stop_installing(ClassCell& cell) noexcept {
  std::lock_guard lock(cell.mutex);
  cell.installing.clear();
}

// Makes and sets the class attributes; false with the inner RuntimeError set.
bool install_attributes(const ClassDef& def, PyTypeObject* type) noexcept {
  ClassCell& cell = *def.cell;
  {
    std::lock_guard lock(cell.mutex);
    const auto me = std::this_thread::get_id();
    if (std::find(cell.installing.begin(), cell.installing.end(), me) != cell.installing.end()) {
      return true;  // nested use by the installing thread: the type as it stands
    }
    cell.installing.push_back(me);
  }
  std::vector<Ref> values;
  values.reserve(def.attribute_names.size());
  for (std::size_t i = 0; i < def.attribute_names.size(); ++i) {
    values.push_back(Ref::steal(def.make_attribute(type, i)));
    if (!values.back()) {
      stop_installing(cell);
      raise_chained(msg::kInitAttribute, def.name, def.attribute_names[i]);
      return false;
    }
  }
  bool assigned = true;
  for (std::size_t i = 0; i < values.size() && assigned; ++i) {
    assigned = PyObject_SetAttrString(reinterpret_cast<PyObject*>(type), def.attribute_names[i], values[i].get()) == 0;
  }
  stop_installing(cell);
  if (!assigned) {
    raise_chained(msg::kInitDict, def.name);
    return false;
  }
  cell.installed = true;
  return true;
}

}  // namespace

PyObject* raise_already_borrowed() noexcept {
  PyErr_SetString(PyExc_RuntimeError, msg::kAlreadyBorrowed);
  return nullptr;
}

PyTypeObject* prepare_class(const ClassDef& def) noexcept {
  ClassCell& cell = *def.cell;
  if (cell.type == nullptr) {
    cell.type = build_type(def);
    if (cell.type == nullptr) return fail_class(def);
  }
  if (!cell.installed && !install_attributes(def, cell.type)) return fail_class(def);
  return cell.type;
}

}  // namespace moxen
