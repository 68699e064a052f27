// The one binder behind every function and method, and the row that declares one.
//
// A function is one row: Function<name, documentation, body, Param<name,
// argument converter[, how it is given[, default]]>...>; a method is the
// same row as Method<...>, whose body takes the object first. From the row
// come the method-table entry (method()), the text signature built at
// compile time from the same parameters ("name(a, b=None, *, c=1)\n--\n\n
// <documentation>", with "$self, /" first for a method), and the entry
// routine, all of a call in one place: call (METH_FASTCALL | METH_KEYWORDS)
// when there are parameters, call_noargs (METH_NOARGS) when there are none.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <tuple>
#include <utility>

#include "core/calendar.hpp"
#include "boundary/convert.hpp"
#include "boundary/error.hpp"
#include "boundary/object.hpp"

namespace moxen {

// How a parameter may be given: by position only, by position or by keyword,
// or by keyword only. In a row they stand in that order.
enum class Pass : std::uint8_t { Positional, Either, Keyword };

// What the binder knows of a row: its name and its parameters, the first
// `positional_only` given by position only, the first `positional` by
// position at all; the first `required` are those without a default.
struct Signature {
  const char* function;
  const std::string_view* names;  // each NUL-terminated
  std::size_t n;
  std::size_t positional_only;
  std::size_t positional;
  std::size_t required;
};

// The binding TypeErrors (binder.cpp), each returning false.
namespace binding {
MOXEN_COLD bool raise_too_many(const Signature& s, Py_ssize_t given) noexcept;
MOXEN_COLD bool raise_unexpected(const Signature& s, PyObject* keyword) noexcept;
MOXEN_COLD bool raise_positional_as_keyword(const Signature& s, std::size_t param) noexcept;
MOXEN_COLD bool raise_multiple(const Signature& s, std::size_t param) noexcept;
MOXEN_COLD bool raise_missing(const Signature& s, PyObject* const* out) noexcept;
}  // namespace binding

// Binding when the call is not exactly n positional arguments. Fills `out`
// with borrowed references (nullptr for a parameter left to its default),
// or raises the binding TypeError and returns false. One copy per row, so
// that the row's counts and names are constants in it, and out of the
// entry routine, whose usual call then saves no registers for it.
template <const Signature& S>
MOXEN_NOINLINE bool bind_general(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** out) noexcept {
  if (nargs > static_cast<Py_ssize_t>(S.positional)) [[unlikely]] return binding::raise_too_many(S, nargs);
  for (std::size_t i = 0; i < S.n; ++i) out[i] = static_cast<Py_ssize_t>(i) < nargs ? args[i] : nullptr;

  const Py_ssize_t nkw = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
  for (Py_ssize_t k = 0; k < nkw; ++k) {
    PyObject* keyword = PyTuple_GET_ITEM(kwnames, k);
    Py_ssize_t size = 0;
    const char* name = PyUnicode_AsUTF8AndSize(keyword, &size);
    if (name == nullptr) [[unlikely]] {
      PyErr_Clear();  // lone surrogates: matches no parameter
      return binding::raise_unexpected(S, keyword);
    }
    const std::string_view given(name, static_cast<std::size_t>(size));
    std::size_t j = 0;
    while (j < S.n && S.names[j] != given) ++j;
    if (j == S.n) [[unlikely]] return binding::raise_unexpected(S, keyword);
    if (j < S.positional_only) [[unlikely]] return binding::raise_positional_as_keyword(S, j);
    if (out[j] != nullptr) [[unlikely]] return binding::raise_multiple(S, j);
    out[j] = args[nargs + k];
  }

  if (nargs < static_cast<Py_ssize_t>(S.required)) {
    for (std::size_t i = 0; i < S.required; ++i) {
      if (out[i] == nullptr) [[unlikely]] return binding::raise_missing(S, out);
    }
  }
  return true;
}

// The argument-error rule: an exact TypeError from converting `param` is
// raised again with the prefix "argument '<param>': ", keeping its __cause__.
MOXEN_COLD void prefix_argument_error(const char* param) noexcept;
// The same for a converter that names every refusal: an exact TypeError,
// ValueError or OverflowError gets the prefix, and keeps its class.
MOXEN_COLD void prefix_refusal(const char* param) noexcept;

// A default that a converter cannot read: calling it stops the compilation.
void no_such_default() noexcept;  // never defined

namespace arg {
// Argument converters, by the native type each fills: arg::Float64 fills a
// double, and so on. These are moxen's own, and keep its argument-error rule.
template <class T, bool (*Convert)(PyObject*, T&) noexcept>
struct Converter {
  using native = T;
  static bool from(PyObject* o, native& out) noexcept { return Convert(o, out); }
};
using Float64 = Converter<double, convert::float64>;
using Int64 = Converter<std::int64_t, convert::int64>;
using UInt32 = Converter<std::uint32_t, convert::uint32>;
using Int32 = Converter<std::int32_t, convert::int32>;
using Text = Converter<std::string_view, convert::text>;
}  // namespace arg

// A string literal as a template argument.
template <std::size_t N>
struct Literal {
  char text[N];
  consteval Literal(const char (&s)[N]) {  // NOLINT: implicit on purpose
    for (std::size_t i = 0; i < N; ++i) text[i] = s[i];
  }
  static constexpr std::size_t size = N - 1;
  constexpr std::string_view view() const { return {text, size}; }
};

// The converters of the companions' parameters. Those that refuse with more
// than a TypeError name every refusal as the argument's (an int out of range
// too), and those that a default can stand for read its Python literal at
// compile time.
namespace arg {

// Any object, borrowed for the call.
struct Object {
  using native = PyObject*;
  static bool from(PyObject* o, native& out) noexcept {
    out = o;
    return true;
  }
};

// An iterable, as a new tuple of its items (the caller's snapshot).
struct Tuple {
  using native = Ref;
  static bool from(PyObject* o, native& out) noexcept {
    out = Ref::steal(PySequence_Tuple(o));
    return static_cast<bool>(out);
  }
};

// bytes (subclasses too), borrowed for the call.
struct Bytes {
  using native = std::string_view;
  static constexpr bool kNamesEveryRefusal = true;
  static bool from(PyObject* o, native& out) noexcept {
    if (!PyBytes_Check(o)) [[unlikely]] return convert::raise_type_mismatch(o, msg::kBytesLabel);
    out = std::string_view(PyBytes_AS_STRING(o), static_cast<std::size_t>(PyBytes_GET_SIZE(o)));
    return true;
  }
};

// An int (or an object with __index__) from Lo to Hi: ValueError "must be an
// int from Lo to Hi, not <value>", OverflowError when it needs more than 64 bits.
template <std::int64_t Lo, std::int64_t Hi>
struct Index {
  using native = std::int64_t;
  static constexpr bool kNamesEveryRefusal = true;
  static bool from(PyObject* o, native& out) noexcept {
    long v;
    if (!convert::compact_int(o, v)) [[unlikely]] return convert::index_in(o, Lo, Hi, out);
    if (v < Lo || v > Hi) [[unlikely]] return convert::raise_int_outside(Lo, Hi, v);
    out = v;
    return true;
  }
  static consteval native from_literal(std::string_view s) {
    const bool negative = !s.empty() && s[0] == '-';
    native v = 0;
    if (s.size() == std::size_t{negative}) no_such_default();
    for (std::size_t i = negative; i < s.size(); ++i) {
      if (s[i] < '0' || s[i] > '9') no_such_default();
      v = v * 10 + (s[i] - '0');
    }
    v = negative ? -v : v;
    if (v < Lo || v > Hi) no_such_default();
    return v;
  }
};

// One of a few ASCII texts, as its place in the list: TypeError for what is
// not a str, ValueError "must be 'a' or 'b', not <repr>" for another str.
template <Literal... Choices>
struct Choice {
  using native = std::uint8_t;
  static constexpr bool kNamesEveryRefusal = true;
  static_assert(sizeof...(Choices) >= 2 && sizeof...(Choices) < 256);
  static constexpr std::array<const char*, sizeof...(Choices)> kTexts{Choices.text...};

  // "'a' or 'b'", "'a', 'b' or 'c'".
  static constexpr std::size_t write_list(char* out) {
    std::size_t at = 0;
    const auto put = [&](const char* s) {
      for (; *s != '\0'; ++s, ++at) {
        if (out != nullptr) out[at] = *s;
      }
    };
    for (std::size_t i = 0; i < kTexts.size(); ++i) {
      put(i == 0 ? "'" : i + 1 == kTexts.size() ? " or '" : ", '");
      put(kTexts[i]);
      put("'");
    }
    return at;
  }
  static constexpr auto kList = [] {
    std::array<char, write_list(nullptr) + 1> out{};
    write_list(out.data());
    return out;
  }();

  static bool from(PyObject* o, native& out) noexcept {
    if (!PyUnicode_Check(o)) [[unlikely]] return convert::raise_type_mismatch(o, msg::kTextLabel);
    for (std::size_t i = 0; i < kTexts.size(); ++i) {
      if (PyUnicode_CompareWithASCIIString(o, kTexts[i]) == 0) {
        out = static_cast<native>(i);
        return true;
      }
    }
    return convert::raise_not_choice(o, kList.data());
  }
  static consteval native from_literal(std::string_view s) {
    for (std::size_t i = 0; i < kTexts.size(); ++i) {
      const std::string_view text(kTexts[i]);
      if (s.size() == text.size() + 2 && s.front() == '\'' && s.back() == '\'' && s.substr(1, text.size()) == text) {
        return static_cast<native>(i);
      }
    }
    no_such_default();
    return 0;
  }
};

// None, or a PyCapsule of the name Name: its pointer as a T*, nullptr for None.
template <class T, Literal Name>
struct CapsuleOrNone {
  using native = T*;
  static constexpr bool kNamesEveryRefusal = true;
  static bool from(PyObject* o, native& out) noexcept {
    out = nullptr;
    if (o == Py_None) return true;
    void* pointer = convert::capsule_pointer(o, Name.text);
    if (pointer == nullptr) [[unlikely]] return false;
    out = static_cast<T*>(pointer);
    return true;
  }
  static consteval native from_literal(std::string_view s) {
    if (s != "None") no_such_default();
    return nullptr;
  }
};

}  // namespace arg

// A converter that sets kNamesEveryRefusal has every refusal it raises told
// as the argument's (prefix_refusal); the others keep moxen's rule.
template <class Arg>
concept NamesEveryRefusal = Arg::kNamesEveryRefusal;

// One parameter of a row: its name, its argument converter, how it is given
// and its default as the Python literal that the signature shows ("" for
// none). The converter reads the literal at compile time into the native
// value that a parameter left out takes.
template <Literal Name, class Arg, Pass How = Pass::Either, Literal Default = "">
struct Param {
  static constexpr const char* name = Name.text;
  static constexpr const char* default_text = Default.text;
  static constexpr Pass pass = How;
  static constexpr bool required = Default.size == 0;
  using native = typename Arg::native;

  // The argument as a native value, or false with the argument-error rule applied.
  static bool convert(PyObject* o, native& out) noexcept {
    if (Arg::from(o, out)) [[likely]] return true;
    if constexpr (NamesEveryRefusal<Arg>) {
      prefix_refusal(name);
    } else {
      prefix_argument_error(name);
    }
    return false;
  }

  // The same, where nullptr is a parameter left out: its default.
  static bool take(PyObject* o, native& out) noexcept {
    if constexpr (!required) {
      if (o == nullptr) {
        static constexpr native kDefault = Arg::from_literal(Default.view());
        out = kDefault;
        return true;
      }
    }
    return convert(o, out);
  }
};

// Any function pointer as the PyCFunction a method table holds.
template <auto F>
PyCFunction as_cfunction() noexcept {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(F));
}

// A function (kMethod false: the body takes the arguments) or a method (the
// body takes the object, then the arguments).
template <bool kMethod, Literal Name, Literal Doc, auto Body, class... Params>
struct Entry {
  static constexpr std::size_t N = sizeof...(Params);
  static constexpr std::array<const char*, N> param_names{Params::name...};
  static constexpr std::array<std::string_view, N> param_views{std::string_view(Params::name)...};
  static constexpr std::array<const char*, N> defaults{Params::default_text...};
  static constexpr std::array<Pass, N> passes{Params::pass...};
  static constexpr std::size_t kPositionalOnly = (0 + ... + (Params::pass == Pass::Positional));
  static constexpr std::size_t kPositional = (0 + ... + (Params::pass != Pass::Keyword));
  static constexpr std::size_t kRequired = (0 + ... + Params::required);

  // Positional-only, then either, then keyword-only; the required ones first
  // and only by position (no message here says "keyword-only argument").
  static constexpr bool kOrdered = [] {
    for (std::size_t i = 1; i < N; ++i) {
      if (passes[i] < passes[i - 1]) return false;
    }
    for (std::size_t i = 0; i < N; ++i) {
      if ((i < kRequired) != (defaults[i][0] == '\0') || (i < kRequired && passes[i] == Pass::Keyword)) return false;
    }
    return true;
  }();
  static_assert(kOrdered, "parameters go positional-only, either, keyword-only, with the required ones first");

  static constexpr Signature signature{Name.text, param_views.data(), N, kPositionalOnly, kPositional, kRequired};

  // "name(a, /, b=None, *, c=1)\n--\n\n<doc>" ("$self" before the others in
  // a method), written into `out` or, when it is nullptr, only counted: the
  // interpreter splits it into __text_signature__ and __doc__.
  static constexpr std::size_t write_doc(char* out) {
    std::size_t at = 0;
    const auto put = [&](const char* s) {
      for (; *s != '\0'; ++s, ++at) {
        if (out != nullptr) out[at] = *s;
      }
    };
    bool first = true;
    const auto item = [&](const char* s) {
      put(first ? "" : ", ");
      first = false;
      put(s);
    };
    put(Name.text);
    put("(");
    if (kMethod) item("$self");
    if (kMethod && kPositionalOnly == 0) item("/");
    for (std::size_t i = 0; i < N; ++i) {
      if (passes[i] == Pass::Keyword && (i == 0 || passes[i - 1] != Pass::Keyword)) item("*");
      item(param_names[i]);
      if (defaults[i][0] != '\0') {
        put("=");
        put(defaults[i]);
      }
      if (i + 1 == kPositionalOnly) item("/");
    }
    put(")\n--\n\n");
    put(Doc.text);
    return at;
  }
  static constexpr auto doc = [] {
    std::array<char, write_doc(nullptr) + 1> out{};
    write_doc(out.data());
    return out;
  }();

  // The method-table entry of a function with parameters, the whole call:
  // bind the arguments (the usual call of exactly N positional arguments
  // needs nothing), convert them left to right (the first failure ends the
  // call), call the body and convert its result back.
  static PyObject* call(PyObject* self, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) noexcept {
    const Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
    PyObject* const* bound = args;
    PyObject* slots[N];
    if (kwnames != nullptr || nargs != static_cast<Py_ssize_t>(N)) [[unlikely]] {
      if (!bind_general<signature>(args, nargs, kwnames, slots)) return nullptr;
      bound = slots;
    }
    return [self, bound]<std::size_t... I>(std::index_sequence<I...>) noexcept -> PyObject* {
      std::tuple<typename Params::native...> values;
      if (!(Params::take(bound[I], std::get<I>(values)) && ...)) return nullptr;
      if constexpr (kMethod) {
        return to_python(Body(self, std::move(std::get<I>(values))...));
      } else {
        (void)self;
        return to_python(Body(std::move(std::get<I>(values))...));
      }
    }(std::index_sequence_for<Params...>{});
  }

  // The method-table entry of a function without parameters: the
  // interpreter refuses arguments.
  static PyObject* call_noargs(PyObject* self, PyObject* /*unused*/) noexcept {
    if constexpr (kMethod) {
      return to_python(Body(self));
    } else {
      (void)self;
      return to_python(Body());
    }
  }

  static PyMethodDef method() noexcept {
    if constexpr (N == 0) {
      return {Name.text, as_cfunction<call_noargs>(), METH_NOARGS, doc.data()};
    } else {
      return {Name.text, as_cfunction<call>(), METH_FASTCALL | METH_KEYWORDS, doc.data()};
    }
  }
};

template <Literal Name, Literal Doc, auto Body, class... Params>
using Function = Entry<false, Name, Doc, Body, Params...>;
template <Literal Name, Literal Doc, auto Body, class... Params>
using Method = Entry<true, Name, Doc, Body, Params...>;

}  // namespace moxen
