// The one recipe by which every class of moxen is built and prepared, the
// instance layout they share, and the shared borrow of an instance's value.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <type_traits>
#include <utility>

#include "boundary/python.hpp"

namespace moxen {

// Every instance: the object header, the native value, the shared-borrow
// counter (0 free, n readers, all bits set borrowed exclusively).
template <class T>
struct Instance {
  PyObject_HEAD
  T value;
  std::atomic<std::size_t> borrow;
};

inline constexpr std::size_t kExclusiveBorrow = ~std::size_t{0};

// A reader's hold on an instance's value for the length of one read.
class SharedBorrow {
 public:
  explicit SharedBorrow(std::atomic<std::size_t>& counter) noexcept : counter_(&counter) {
    std::size_t seen = counter.load(std::memory_order_relaxed);
    do {
      if (seen == kExclusiveBorrow) [[unlikely]] {
        counter_ = nullptr;
        return;
      }
    } while (!counter.compare_exchange_weak(seen, seen + 1, std::memory_order_acquire, std::memory_order_relaxed));
  }
  SharedBorrow(const SharedBorrow&) = delete;
  SharedBorrow& operator=(const SharedBorrow&) = delete;
  ~SharedBorrow() {
    if (counter_ != nullptr) counter_->fetch_sub(1, std::memory_order_release);
  }
  explicit operator bool() const noexcept { return counter_ != nullptr; }

 private:
  std::atomic<std::size_t>* counter_;
};

// RuntimeError "Already mutably borrowed"; returns nullptr.
MOXEN_COLD PyObject* raise_already_borrowed() noexcept;

// The interpreter's MemoryError; returns nullptr. Out of line, so that an
// allocation's caller keeps nothing in its frame for the failure.
MOXEN_COLD void* raise_no_memory() noexcept;

// The process-wide state of one class: its type object once built and
// whether its class attributes are installed. Both are written once, under
// the interpreter's lock, and never overwritten: a start-up nested inside
// another on the same thread (an import run by a garbage-collector callback)
// finds and keeps what the outer one stored.
struct ClassCell {
  PyTypeObject* type = nullptr;
  bool installed = false;
};

// "builtins.<name>": the full type name, which makes __module__ "builtins".
struct FullTypeName {
  char data[64];
};
consteval FullTypeName builtins_name(const char* name) {
  FullTypeName out{};
  std::size_t n = 0;
  for (const char* p = "builtins."; *p != '\0'; ++p) out.data[n++] = *p;
  for (const char* p = name; *p != '\0'; ++p) out.data[n++] = *p;
  return out;
}

// What is particular to a class; the recipe adds the rest.
struct ClassDef {
  const char* name;        // "OrderStatus"
  const char* full_name;   // "builtins.OrderStatus", kept by the type for life
  const char* doc;
  int basic_size;
  destructor dealloc;      // frees what the native value owns, then the instance
  std::span<const PyType_Slot> slots;              // representation, comparison, getters
  std::span<const char* const> attribute_names;    // class attributes, in order
  PyObject* (*make_attribute)(PyTypeObject* type, std::size_t index);  // new reference
  ClassCell* cell;
};

// Builds the class's type object once per process and installs its class
// attributes. Returns a borrowed reference to the type object, or nullptr
// with RuntimeError "An error occurred while initializing class <name>" set.
PyTypeObject* prepare_class(const ClassDef& def) noexcept;

// The cell of the class whose native value is T: process state, part of
// moxen alone (a companion reaches the classes through the C interface).
namespace state {
template <class T>
inline ClassCell class_cell;
}  // namespace state
using state::class_cell;

// Zeroes `size` bytes at `memory` with one store per word (unaligned
// stores: no allocator's alignment is assumed). A memset of this size is a
// string instruction on some targets, whose start-up costs more than the
// stores. Words rather than 16-byte blocks: the compiler drops each word
// that a store of the caller's overwrites whole, and merges the rest.
template <std::size_t size>
inline void clear_in_line(void* memory) noexcept {
  static_assert(size % 8 == 0, "objects are a whole number of words");
  using Word = std::uint64_t __attribute__((aligned(1), may_alias));
  [&]<std::size_t... k>(std::index_sequence<k...>) {
    ((static_cast<Word*>(memory)[k] = 0), ...);
  }(std::make_index_sequence<size / 8>{});
}

// An instance of `type` (a class with no collection and no items) straight
// from the object allocator, which the type's tp_free returns it to; only
// its header is written. nullptr with the allocation error set. The generic
// allocation would ask about collection and variable size, none of which
// moxen's classes have, and clear the memory through a call. `type` is read
// after the allocation: a caller that names its class's cell keeps nothing
// of it across the call.
template <class T>
Instance<T>* allocate_instance(PyTypeObject* const& type) noexcept {
  void* memory = PyObject_Malloc(sizeof(Instance<T>));
  if (memory == nullptr) [[unlikely]] return static_cast<Instance<T>*>(raise_no_memory());
#if PY_VERSION_HEX < 0x030D0000 && !defined(Py_REF_DEBUG) && !defined(Py_TRACE_REFS) && !defined(Py_GIL_DISABLED)
  // The header written in line, as PyObject_Init writes it on these
  // versions: the type (a heap type, PyType_FromSpec, so the instance holds
  // a reference to it) and the one reference. What else PyObject_Init does
  // here is tracemalloc's update of the block's traceback, which the
  // allocation above has just recorded from this same frame. From 3.13 on a
  // new reference is also reported to the interpreter's reference tracer,
  // so there the call stays.
  PyObject* self = static_cast<PyObject*>(memory);
  self->ob_type = type;
  Py_INCREF(type);
  self->ob_refcnt = 1;  // not Py_SET_REFCNT: on 3.12 it leaves memory that looks immortal as it is
#else
  PyObject* self = PyObject_Init(static_cast<PyObject*>(memory), type);  // holds a reference to its type
#endif
  return reinterpret_cast<Instance<T>*>(self);
}

// A new record of `type` holding a default-initialised T, for the caller to
// fill in place: the first `cleared` bytes of the value are zero-filled
// (a constant, so that is a few stores in line), and every record is valid
// as zeros, so only members with constructors of their own run them; the
// caller stores every byte after those. nullptr with the allocation error
// set. Every record moxen makes comes from here.
template <class T, std::size_t cleared>
Instance<T>* new_record(PyTypeObject* const& type) noexcept {
  static_assert(cleared <= sizeof(T));
  Instance<T>* instance = allocate_instance<T>(type);
  if (instance == nullptr) [[unlikely]] return nullptr;
  clear_in_line<cleared>(&instance->value);
  new (&instance->value) T;
  new (&instance->borrow) std::atomic<std::size_t>(0);
  return instance;
}

// A new enumeration member of `type` holding `value`; nullptr with the
// interpreter's allocation error set. Every member moxen makes comes from
// here. A member is a few bytes that are all written below, so nothing is
// cleared first.
template <class T>
PyObject* new_member(PyTypeObject* type, T value) noexcept {
  static_assert(std::is_trivially_copyable_v<T> && sizeof(T) == 1, "a member holds its one-byte value");
  Instance<T>* instance = allocate_instance<T>(type);
  if (instance == nullptr) [[unlikely]] return nullptr;
  instance->value = value;
  new (&instance->borrow) std::atomic<std::size_t>(0);
  return reinterpret_cast<PyObject*>(instance);
}

// An instance's memory back to its type's allocator, and the instance's
// reference to its type dropped.
inline void free_instance(PyObject* self) noexcept {
  PyTypeObject* type = Py_TYPE(self);
  type->tp_free(self);
  Py_DECREF(type);  // instances of heap types own a reference to their type
}

// The deallocator of a value that owns memory: drops it, then the instance.
template <class T>
MOXEN_COLD void dealloc_owning(PyObject* self) noexcept {
  reinterpret_cast<Instance<T>*>(self)->value.~T();
  free_instance(self);
}

// The deallocator of every class: drops what the value owns, then the
// memory. A value that can tell whether it owns any (a record: whether a
// text is on the heap) and owns none goes straight to the memory, its
// destructor having nothing to do; the other is a call of its own, so that
// nothing need be kept across a call here.
template <class T>
void dealloc_instance(PyObject* self) noexcept {
  auto* instance = reinterpret_cast<Instance<T>*>(self);
  if constexpr (requires { instance->value.owns_memory(); }) {
    if (instance->value.owns_memory()) [[unlikely]] return dealloc_owning<T>(self);
  }
  instance->value.~T();  // owns nothing: this frees nothing
  free_instance(self);
}

}  // namespace moxen
