// Binding by keyword, the binding messages and the argument-error rule.
#include <cstring>
#include <initializer_list>

#include "boundary/function.hpp"
#include "boundary/messages.hpp"

namespace moxen {
namespace {

MOXEN_COLD bool raise_too_many(const Signature& s, Py_ssize_t given) noexcept {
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

MOXEN_COLD bool raise_positional_as_keyword(const char* function, const char* param) noexcept {
  PyErr_Format(PyExc_TypeError, msg::kPositionalAsKeyword, function, param);
  return false;
}

MOXEN_COLD bool raise_unexpected(const char* function, PyObject* keyword) noexcept {
  Ref text = Ref::steal(convert::render(keyword));
  if (text) PyErr_Format(PyExc_TypeError, msg::kUnexpectedKeyword, function, text.get());
  return false;
}

MOXEN_COLD bool raise_multiple(const char* function, const char* param) noexcept {
  PyErr_Format(PyExc_TypeError, msg::kMultipleValues, function, param);
  return false;
}

// "'a'", "'a' and 'b'", "'a', 'b', and 'c'": the names of the missing
// parameters, joined into a str one name at a time (a cold path with a few
// names at most, and no allocation that could throw).
MOXEN_COLD bool raise_missing(const char* function, const char* const* params, std::size_t n,
                              PyObject* const* out) noexcept {  // n: the required parameters
  std::size_t missing = 0;
  for (std::size_t i = 0; i < n; ++i) missing += out[i] == nullptr;
  Ref names = Ref::steal(PyUnicode_FromStringAndSize(nullptr, 0));
  std::size_t seen = 0;
  for (std::size_t i = 0; i < n && names; ++i) {
    if (out[i] != nullptr) continue;
    ++seen;
    const char* separator = seen == 1 ? "" : seen < missing ? (missing > 2 ? ", " : " ")
                                                          : (missing > 2 ? ", and " : " and ");
    names = Ref::steal(PyUnicode_FromFormat("%U%s'%s'", names.get(), separator, params[i]));
  }
  if (names) {
    PyErr_Format(PyExc_TypeError, msg::kMissingArguments, function, static_cast<Py_ssize_t>(missing),
                 missing == 1 ? "argument" : "arguments", names.get());
  }
  return false;
}

}  // namespace

bool bind_general(const Signature& s, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                  PyObject** out) noexcept {
  const std::size_t n = s.n;
  if (nargs > static_cast<Py_ssize_t>(s.positional)) return raise_too_many(s, nargs);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<Py_ssize_t>(i) < nargs ? args[i] : nullptr;

  const Py_ssize_t nkw = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
  for (Py_ssize_t k = 0; k < nkw; ++k) {
    PyObject* keyword = PyTuple_GET_ITEM(kwnames, k);
    Py_ssize_t size = 0;
    const char* name = PyUnicode_AsUTF8AndSize(keyword, &size);
    if (name == nullptr) PyErr_Clear();  // lone surrogates: matches no parameter
    std::size_t j = 0;
    while (name != nullptr && j < n &&
           !(std::strlen(s.names[j]) == static_cast<std::size_t>(size) && std::memcmp(s.names[j], name, size) == 0)) {
      ++j;
    }
    if (name == nullptr || j == n) return raise_unexpected(s.function, keyword);
    if (j < s.positional_only) return raise_positional_as_keyword(s.function, s.names[j]);
    if (out[j] != nullptr) return raise_multiple(s.function, s.names[j]);
    out[j] = args[nargs + k];
  }

  if (nargs < static_cast<Py_ssize_t>(s.required)) {
    for (std::size_t i = 0; i < s.required; ++i) {
      if (out[i] == nullptr) return raise_missing(s.function, s.names, s.required, out);
    }
  }
  return true;
}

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
