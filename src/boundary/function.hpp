// The one binder behind every module function, and the row that declares one.
//
// A function is one row: Function<name, documentation, body, Param<name,
// argument converter>...>. From it come the method-table entry (method()), the text
// signature "name(a, b)\n--\n\n<documentation>" built at compile time from
// the same parameter names, and the entry routine, all of a call in one
// place: Function::call (METH_FASTCALL | METH_KEYWORDS) when there are
// parameters, Function::call_noargs (METH_NOARGS) when there are none.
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

// Binding when the call is not exactly N positional arguments. Fills `out`
// with borrowed references, or raises the binding TypeError and returns false.
bool bind_general(const char* function, const char* const* params, std::size_t n, PyObject* const* args,
                  Py_ssize_t nargs, PyObject* kwnames, PyObject** out) noexcept;

// The argument-error rule: an exact TypeError from converting `param` is
// raised again with the prefix "argument '<param>': ", keeping its __cause__.
MOXEN_COLD void prefix_argument_error(const char* param) noexcept;

// Argument converters, by the native type each fills: arg::Float64 fills a
// double, and so on.
namespace arg {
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
};

// One parameter of a function row: its name and its argument converter.
template <Literal Name, class Arg>
struct Param {
  static constexpr const char* name = Name.text;
  static constexpr std::size_t size = Name.size;
  using native = typename Arg::native;

  // The argument as a native value, or false with the argument-error rule applied.
  static bool convert(PyObject* o, native& out) noexcept {
    if (Arg::from(o, out)) [[likely]] return true;
    prefix_argument_error(name);
    return false;
  }
};

// Any function pointer as the PyCFunction a method table holds.
template <auto F>
PyCFunction as_cfunction() noexcept {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(F));
}

template <Literal Name, Literal Doc, auto Body, class... Params>
struct Function {
  static constexpr std::size_t N = sizeof...(Params);
  static constexpr std::array<const char*, N> param_names{Params::name...};

  // "name(a, b)\n--\n\n<doc>": the interpreter splits it into
  // __text_signature__ and __doc__.
  static constexpr auto doc = [] {
    constexpr char kSeparator[] = ")\n--\n\n";
    std::array<char, Name.size + 1 + (0 + ... + (Params::size + 2)) + sizeof kSeparator + Doc.size> out{};
    std::size_t at = 0;
    const auto put = [&](const char* s) {
      while (*s != '\0') out[at++] = *s++;
    };
    put(Name.text);
    out[at++] = '(';
    std::size_t i = 0;
    ((put(i++ == 0 ? "" : ", "), put(Params::name)), ...);
    put(kSeparator);
    put(Doc.text);
    return out;
  }();

  // The method-table entry of a function with parameters, the whole call:
  // bind the arguments (the usual exactly-N positional call needs nothing),
  // convert them left to right (the first failure ends the call), call the
  // body and convert its result back.
  static PyObject* call(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) noexcept {
    const Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
    PyObject* const* bound = args;
    PyObject* slots[N];
    if (kwnames != nullptr || nargs != static_cast<Py_ssize_t>(N)) [[unlikely]] {
      if (!bind_general(Name.text, param_names.data(), N, args, nargs, kwnames, slots)) return nullptr;
      bound = slots;
    }
    return [bound]<std::size_t... I>(std::index_sequence<I...>) noexcept -> PyObject* {
      std::tuple<typename Params::native...> values;
      if (!(Params::convert(bound[I], std::get<I>(values)) && ...)) return nullptr;
      return to_python(Body(std::get<I>(values)...));
    }(std::index_sequence_for<Params...>{});
  }

  // The method-table entry of a function without parameters: the
  // interpreter refuses arguments.
  static PyObject* call_noargs(PyObject* /*module*/, PyObject* /*unused*/) noexcept { return to_python(Body()); }

  static PyMethodDef method() noexcept {
    if constexpr (N == 0) {
      return {Name.text, as_cfunction<call_noargs>(), METH_NOARGS, doc.data()};
    } else {
      return {Name.text, as_cfunction<call>(), METH_FASTCALL | METH_KEYWORDS, doc.data()};
    }
  }
};

}  // namespace moxen
