// The binding messages and the argument-error rule.
#include <initializer_list>

#include "boundary/function.hpp"
#include "boundary/messages.hpp"

namespace moxen::binding {

bool raise_too_many(const Signature& s, Py_ssize_t given) noexcept {
  const char* verb = given == 1 ? "was" : "were";
  const auto most = static_cast<Py_ssize_t>(s.positional);
  if (s.required == s.positional) {
    PyErr_Format(PyExc_TypeError, msg::kTooManyPositional, s.function, most, given, verb);
  } else {
    PyErr_Format(PyExc_TypeError, msg::kTooManyPositionalRange, s.function, static_cast<Py_ssize_t>(s.required),
                 most, given, verb);
  }
  return false;
}

bool raise_unexpected(const Signature& s, PyObject* keyword) noexcept {
  Ref text = Ref::steal(convert::render(keyword));
  if (text) PyErr_Format(PyExc_TypeError, msg::kUnexpectedKeyword, s.function, text.get());
  return false;
}

bool raise_positional_as_keyword(const Signature& s, std::size_t param) noexcept {
  PyErr_Format(PyExc_TypeError, msg::kPositionalAsKeyword, s.function, s.names[param].data());
  return false;
}

bool raise_multiple(const Signature& s, std::size_t param) noexcept {
  PyErr_Format(PyExc_TypeError, msg::kMultipleValues, s.function, s.names[param].data());
  return false;
}

// "'a'", "'a' and 'b'", "'a', 'b', and 'c'": the names of the missing
// parameters, joined into a str one name at a time (a cold path with a few
// names at most, and no allocation that could throw).
bool raise_missing(const Signature& s, PyObject* const* out) noexcept {
  std::size_t missing = 0;
  for (std::size_t i = 0; i < s.required; ++i) missing += out[i] == nullptr;
  Ref names = Ref::steal(PyUnicode_FromStringAndSize(nullptr, 0));
  std::size_t seen = 0;
  for (std::size_t i = 0; i < s.required && names; ++i) {
    if (out[i] != nullptr) continue;
    ++seen;
    const char* separator = seen == 1 ? "" : seen < missing ? (missing > 2 ? ", " : " ")
                                                          : (missing > 2 ? ", and " : " and ");
    names = Ref::steal(PyUnicode_FromFormat("%U%s'%s'", names.get(), separator, s.names[i].data()));
  }
  if (names) {
    PyErr_Format(PyExc_TypeError, msg::kMissingArguments, s.function, static_cast<Py_ssize_t>(missing),
                 missing == 1 ? "argument" : "arguments", names.get());
  }
  return false;
}

}  // namespace moxen::binding

namespace moxen {
namespace {

// The pending exception, if its class is exactly one of `classes`, raised
// again as "argument '<param>': <its text>" of the same class and __cause__.
MOXEN_COLD void prefix_pending(const char* param, std::initializer_list<PyObject*> classes) noexcept {
  PyObject* pending = PyErr_Occurred();
  bool named = false;
  for (PyObject* c : classes) named = named || pending == c;
  if (!named) return;
  PendingError error = PendingError::fetch();
  PyObject* type = error.type.get();
  if (type != pending) {  // normalising it made another class
    error.restore();
    return;
  }
  Ref cause = Ref::steal(PyException_GetCause(error.value.get()));
  Ref text = Ref::steal(convert::render(error.value.get()));
  if (!text) return;
  Ref message = Ref::steal(PyUnicode_FromFormat(msg::kArgumentPrefix, param, text.get()));
  if (!message) return;
  Ref replacement = Ref::steal(PyObject_CallOneArg(type, message.get()));
  if (!replacement) return;
  if (cause) PyException_SetCause(replacement.get(), cause.release());
  PyErr_SetObject(type, replacement.get());
}

}  // namespace

void prefix_argument_error(const char* param) noexcept { prefix_pending(param, {PyExc_TypeError}); }

void prefix_refusal(const char* param) noexcept {
  prefix_pending(param, {PyExc_TypeError, PyExc_ValueError, PyExc_OverflowError});
}

}  // namespace moxen
