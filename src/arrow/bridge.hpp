// The pieces of moxen_arrow that module.cpp assembles: the export (records to
// an Arrow stream, out.cpp) and the import (Arrow data to records, in.cpp),
// each with its Python functions and the types behind them.
#pragma once

#include "arrow/abi.hpp"
#include "arrow/records.hpp"
#include "boundary/convert.hpp"  // short_type_name
#include "boundary/function.hpp"
#include "boundary/messages.hpp"

#include <cstdint>
#include <string_view>

namespace moxen::arrow {

// The record_class argument: one of moxen's record classes, as its
// description. TypeError names a class that is not one, or else the type of
// what was given (never its repr, which may raise or be megabytes long).
MOXEN_COLD bool raise_not_record_class(PyObject* o) noexcept;
struct RecordClass {
  using native = const Record*;
  static bool from(PyObject* o, native& out) noexcept {
    out = record_of_type(o);
    return out != nullptr || raise_not_record_class(o);
  }
};
// The same, or None (the default) for a class told by the records.
struct RecordClassOrNone {
  using native = const Record*;
  static bool from(PyObject* o, native& out) noexcept {
    out = nullptr;
    return o == Py_None || RecordClass::from(o, out);
  }
  static consteval native from_literal(std::string_view s) {
    if (s != "None") no_such_default();
    return nullptr;
  }
};

// The bodies of the module's functions, each a row in module.cpp: a new
// reference, or nullptr with an exception set.
Ref to_arrow(Ref records, const Record* record, std::int64_t batch_rows, std::uint8_t unit) noexcept;
Ref from_arrow(PyObject* data, const Record* record) noexcept;
Ref iter_batches(PyObject* data, const Record* record) noexcept;

// Opt-in pickling (pickle.cpp).
Ref reduce(PyObject* object) noexcept;
Ref rebuild_record(std::string_view data) noexcept;
Ref rebuild_member(std::int64_t class_id, std::int64_t value) noexcept;
Ref pickle_dispatch_table() noexcept;
Ref enable_pickling() noexcept;

// Keeps the module's rebuild functions and reduce for the reductions.
bool keep_pickle_functions(PyObject* module);

// Make the types of each half once per process and add them to `module`;
// false with an exception set.
bool add_out_types(PyObject* module) noexcept;
bool add_in_types(PyObject* module) noexcept;

}  // namespace moxen::arrow
