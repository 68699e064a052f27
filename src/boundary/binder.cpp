// Binding by keyword, the binding messages and the argument-error rule.
#include <cstring>

#include "boundary/function.hpp"
#include "boundary/messages.hpp"

namespace moxen {
namespace {

// Returns false, as the other raise_ helpers do, so that bind_general can return the call itself
// as its failure result.
MOXEN_COLD bool raise_too_many(const char* function, std::size_t n, Py_ssize_t given) noexcept {
  PyErr_Format(PyExc_TypeError, msg::kTooManyPositional, function, static_cast<Py_ssize_t>(n), given,
               given == 1 ? "was" : "were");
  return false;
}

// When the keyword cannot be rendered, no TypeError is raised over that failure; the result is
// still false.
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
                              PyObject* const* out) noexcept {
  // Counted before any name is joined, since each separator depends on the total: of three missing
  // names the second gets ", " and the third ", and ", while the second of two gets " and ".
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

// `args` holds the nargs positional values, then one value per name in `kwnames`, in that order.
// `out` needs room for n entries and receives borrowed references; after a false return it may be
// partly filled.
bool bind_general(const char* function, const char* const* params, std::size_t n, PyObject* const* args,
                  Py_ssize_t nargs, PyObject* kwnames, PyObject** out) noexcept {
  if (nargs > static_cast<Py_ssize_t>(n)) return raise_too_many(function, n, nargs);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<Py_ssize_t>(i) < nargs ? args[i] : nullptr;

  const Py_ssize_t nkw = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
  for (Py_ssize_t k = 0; k < nkw; ++k) {
    PyObject* keyword = PyTuple_GET_ITEM(kwnames, k);
    Py_ssize_t size = 0;
    const char* name = PyUnicode_AsUTF8AndSize(keyword, &size);
    if (name == nullptr) PyErr_Clear();  // lone surrogates: matches no parameter
    std::size_t j = 0;
    // Lengths are compared first, which keeps memcmp inside both strings and stops a keyword with
    // an embedded NUL from matching a shorter parameter.
    while (name != nullptr && j < n &&
           !(std::strlen(params[j]) == static_cast<std::size_t>(size) && std::memcmp(params[j], name, size) == 0)) {
      ++j;
    }
    if (name == nullptr || j == n) return raise_unexpected(function, keyword);
    // The slot may have been filled by position: with one positional value, naming the first
    // parameter again ends here instead of replacing it.
    if (out[j] != nullptr) return raise_multiple(function, params[j]);
    // With nargs 2, the first keyword (k = 0) takes args[2].
    out[j] = args[nargs + k];
  }

  // With nargs equal to n every slot was filled by position, so the scan is skipped.
  if (nargs < static_cast<Py_ssize_t>(n)) {
    for (std::size_t i = 0; i < n; ++i) {
      if (out[i] == nullptr) return raise_missing(function, params, n, out);
    }
  }
  return true;
}

// Subclasses of TypeError and other exceptions stay pending unchanged, and so does the case of no
// exception.
void prefix_argument_error(const char* param) noexcept {
  if (PyErr_Occurred() != PyExc_TypeError) return;  // only an exact TypeError is rewritten
  PendingError error = PendingError::fetch();
  if (error.type.get() != PyExc_TypeError) {
    error.restore();
    return;
  }
  Ref cause = Ref::steal(PyException_GetCause(error.value.get()));
  Ref text = Ref::steal(convert::render(error.value.get()));
  // The original error has already been fetched, so from here a failed step leaves its own
  // exception in place of it.
  if (!text) return;
  Ref message = Ref::steal(PyUnicode_FromFormat(msg::kArgumentPrefix, param, text.get()));
  if (!message) return;
  Ref replacement = Ref::steal(PyObject_CallOneArg(PyExc_TypeError, message.get()));
  if (!replacement) return;
  // PyException_SetCause steals the reference, hence release(); the new TypeError keeps the
  // explicit cause of the old one.
  if (cause) PyException_SetCause(replacement.get(), cause.release());
  PyErr_SetObject(PyExc_TypeError, replacement.get());
}

}  // namespace moxen
