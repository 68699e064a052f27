// Making error values, with optional native stack traces, and raising them.
#include "error.hpp"

#include <execinfo.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "messages.hpp"

namespace moxen {
namespace {

bool backtraces_requested() noexcept {
  const char* v = std::getenv(kBacktraceVariable);
  return v != nullptr && v[0] != '\0' && std::strcmp(v, "0") != 0;
}

// One line per frame, innermost first, as the C library names them.
std::unique_ptr<std::string> capture_backtrace() {
  void* frames[64];
  const int n = ::backtrace(frames, 64);
  auto out = std::make_unique<std::string>();
  char** names = ::backtrace_symbols(frames, n);
  for (int i = 0; i < n; ++i) {
    char line[32];
    std::snprintf(line, sizeof line, "%4d: ", i);
    out->append(line);
    if (names != nullptr) {
      out->append(names[i]);
    } else {
      std::snprintf(line, sizeof line, "%p", frames[i]);
      out->append(line);
    }
    out->push_back('\n');
  }
  std::free(names);
  return out;
}

}  // namespace

ErrorValue ErrorValue::make(const char* message) {
  ErrorValue e(message);
  if (backtraces_requested()) e.trace_ = capture_backtrace();
  return e;
}

PyObject* raise(const ErrorValue& error) noexcept {
  if (error.trace() == nullptr) {
    PyErr_SetString(PyExc_RuntimeError, error.message());
    return nullptr;
  }
  std::string text = error.message();
  text += msg::kBacktraceHeading;
  text += *error.trace();
  PyErr_SetString(PyExc_RuntimeError, text.c_str());
  return nullptr;
}

void fail(const char* what) noexcept {
  std::fprintf(stderr, "moxen: fatal: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

}  // namespace moxen
