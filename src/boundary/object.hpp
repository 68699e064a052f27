// Ref: the owner of one strong reference to a Python object, or of none.
//
// Construction says whether the reference is stolen (already owned by the
// caller) or borrowed (a new one is taken). A reference leaves the owner only
// through release(), at the place where it is handed back to the interpreter.
#pragma once

#include <utility>

#include "boundary/python.hpp"

namespace moxen {

class Ref {
 public:
  Ref() noexcept = default;
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  Ref(Ref&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  Ref& operator=(Ref&& other) noexcept {
    Ref(std::move(other)).swap(*this);
    return *this;
  }
  ~Ref() { Py_XDECREF(ptr_); }

  // Takes ownership of `p`, a new reference or nullptr.
  [[nodiscard]] static Ref steal(PyObject* p) noexcept { return Ref(p); }
  // Takes a new reference to `p`, a borrowed reference or nullptr.
  [[nodiscard]] static Ref borrow(PyObject* p) noexcept {
    Py_XINCREF(p);
    return Ref(p);
  }

  PyObject* get() const noexcept { return ptr_; }
  explicit operator bool() const noexcept { return ptr_ != nullptr; }
  // Gives up ownership: the caller now owns the reference.
  [[nodiscard]] PyObject* release() noexcept { return std::exchange(ptr_, nullptr); }
  void swap(Ref& other) noexcept { std::swap(ptr_, other.ptr_); }

 private:
  explicit Ref(PyObject* p) noexcept : ptr_(p) {}
  PyObject* ptr_ = nullptr;
};

// The pending exception, taken out of the interpreter (all three parts owned).
struct PendingError {
  Ref type, value, traceback;

  static PendingError fetch() noexcept {
    PyObject *t, *v, *tb;
    PyErr_Fetch(&t, &v, &tb);
    PyErr_NormalizeException(&t, &v, &tb);
    return {Ref::steal(t), Ref::steal(v), Ref::steal(tb)};
  }
  // Sets it as the interpreter's current exception again.
  void restore() noexcept { PyErr_Restore(type.release(), value.release(), traceback.release()); }
};

}  // namespace moxen
