// Making error values, with optional native stack traces, and raising them.
#include "boundary/error.hpp"

#include <execinfo.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "boundary/messages.hpp"

namespace moxen {
namespace {

bool backtraces_requested() noexcept {
  const char* v = std::getenv(kBacktraceVariable);
  return v != nullptr && v[0] != '\0' && std::strcmp(v, "0") != 0;
}

// Bytes of one frame's line at most, besides its symbol: "%4d: ", an address, "\n".
constexpr std::size_t kFrameLineOverhead = 48;

// RuntimeError with the message, the heading and one line per frame, as the
// C library names them; the text is built in memory of the interpreter's
// raw allocator, never with a throwing allocation.
PyObject* raise_with_trace(const char* message, const NativeTrace& trace) noexcept {
  char** names = ::backtrace_symbols(trace.frames, trace.size);
  std::size_t capacity = std::strlen(message) + std::strlen(msg::kBacktraceHeading) + 1;
  for (int i = 0; i < trace.size; ++i) {
    capacity += kFrameLineOverhead + (names != nullptr ? std::strlen(names[i]) : 0);
  }
  auto* text = static_cast<char*>(PyMem_RawMalloc(capacity));
  if (text == nullptr) {
    std::free(names);
    return PyErr_NoMemory();
  }
  std::size_t used = static_cast<std::size_t>(std::snprintf(text, capacity, "%s%s", message, msg::kBacktraceHeading));
  for (int i = 0; i < trace.size && used < capacity; ++i) {
    const int n = names != nullptr ? std::snprintf(text + used, capacity - used, "%4d: %s\n", i, names[i])
                                   : std::snprintf(text + used, capacity - used, "%4d: %p\n", i, trace.frames[i]);
    if (n > 0) used += static_cast<std::size_t>(n);
  }
  std::free(names);
  PyErr_SetString(PyExc_RuntimeError, text);
  PyMem_RawFree(text);
  return nullptr;
}

}  // namespace

ErrorValue ErrorValue::make(const char* message) noexcept {
  ErrorValue e(message, 0);
  if (backtraces_requested()) {
    e.trace_.reset(new (std::nothrow) NativeTrace);
    if (e.trace_ != nullptr) {
      e.trace_->size = ::backtrace(e.trace_->frames, NativeTrace::kCapacity);
    } else {
      e.trace_lost_ = true;
    }
  }
  return e;
}

ErrorValue ErrorValue::from_errno(int code) noexcept { return ErrorValue(nullptr, code); }

PyObject* raise(const ErrorValue& error) noexcept {
  if (error.os_error() != 0) {
    errno = error.os_error();
    return PyErr_SetFromErrno(PyExc_OSError);
  }
  if (error.trace_lost()) return PyErr_NoMemory();
  if (error.trace() == nullptr) {
    PyErr_SetString(PyExc_RuntimeError, error.message());
    return nullptr;
  }
  return raise_with_trace(error.message(), *error.trace());
}

void fail(const char* what) noexcept {
  std::fprintf(stderr, "moxen: fatal: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

}  // namespace moxen
