// Pickling and copying of moxen's records and members, when the user asks
// for it. moxen's classes refuse pickle and copy; enable_pickling() registers
// reduce() with copyreg for all eleven classes (pickle and copy both read
// that registry), and pickle_dispatch_table() gives the same reducers as a
// dict for one Pickler's dispatch_table.
//
// A record reduces to rebuild_record(data): `data` is one bytes value, the
// class id in its first byte, then the fields in field order (texts as a
// 4-byte length and their bytes, numbers and date-times as their bytes,
// little-endian); rebuilding reads it back
// with every bound checked and makes the record through make_*, so a forged
// or truncated pickle gives ValueError, never an invalid record. A member
// reduces to rebuild_member(class_id, value), made through make_enum.
#include "arrow/bridge.hpp"

#include <cstddef>
#include <cstring>
#include <iterator>
#include <utility>

namespace moxen::arrow {
namespace {

PyObject* g_rebuild_record = nullptr;  // this module's functions, for reductions
PyObject* g_rebuild_member = nullptr;
PyObject* g_reduce = nullptr;

constexpr std::size_t kTextHeader = 4;

// The bytes a field of `kind` takes before any text: a text's length header,
// a number's or an enumeration value's bytes, a date-time's seconds and nanos.
constexpr std::size_t fixed_size(Kind kind) {
  switch (kind) {
    case Kind::Text: return kTextHeader;
    case Kind::Float64:
    case Kind::Int64: return 8;
    case Kind::Int32: return 4;
    case Kind::DateTime: return 12;
    case Kind::Enum: return 1;
  }
  return 0;
}

// (function, args), built directly: this runs once per pickled object.
// Neither tuple can be part of a cycle (they hold a module function, ints
// and bytes), so the collector need not follow them: a pickler keeps every
// args tuple in its memo until it is done, and following a million of them
// at each collection would cost more than the pickling.
PyObject* reduction(PyObject* function, Ref args) noexcept {
  if (!args) return nullptr;
  PyObject* result = PyTuple_New(2);
  if (result == nullptr) return nullptr;
  PyObject_GC_UnTrack(args.get());
  PyTuple_SET_ITEM(result, 0, Py_NewRef(function));
  PyTuple_SET_ITEM(result, 1, args.release());
  PyObject_GC_UnTrack(result);
  return result;
}

// (a,) or (a, b), or nullptr when an item or the tuple could not be made.
template <class... Items>
Ref args_of(Items... items) noexcept {
  if (!(static_cast<bool>(items) && ...)) return {};
  Ref args = Ref::steal(PyTuple_New(sizeof...(Items)));
  if (!args) return {};
  Py_ssize_t i = 0;
  (PyTuple_SET_ITEM(args.get(), i++, items.release()), ...);
  return args;
}

// The encoding of one record class, unrolled over its field list at compile
// time: every field's kind, width and place in the public struct is a
// constant, so encoding is a run of fixed-size copies and decoding a run of
// bound checks and copies, with no loop, switch or call per field.
template <class Struct, const auto& kFields>
struct Codec {
  // f(std::integral_constant<std::size_t, I>) for each field in order, while it returns true.
  template <class F>
  static bool each(F&& f) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      return (f(std::integral_constant<std::size_t, I>{}) && ...);
    }(std::make_index_sequence<std::size(kFields)>{});
  }

  static constexpr std::size_t kFixed = [] {
    std::size_t size = 1;  // the class id
    for (const Field& f : kFields) size += fixed_size(f.kind);
    return size;
  }();

  static PyObject* reduce(PyObject* object, int (*read)(PyObject*, Struct*), const char* name, int class_id) {
    Struct row;
    if (read(object, &row) != 0) return nullptr;
    const auto* base = reinterpret_cast<const unsigned char*>(&row);
    std::size_t size = kFixed;
    const bool fits = each([&](auto i) {
      constexpr Field f = kFields[decltype(i)::value];
      if constexpr (f.kind == Kind::Text) {
        const auto& t = *reinterpret_cast<const moxen_text*>(base + f.offset);
        if (t.size > UINT32_MAX) {
          PyErr_Format(PyExc_OverflowError, msg::kReduceTextTooLong, name, f.name);
          return false;
        }
        size += t.size;
      }
      return true;
    });
    if (!fits) return nullptr;
    Ref data = Ref::steal(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size)));
    if (!data) return nullptr;
    auto* at = reinterpret_cast<unsigned char*>(PyBytes_AS_STRING(data.get()));
    *at++ = static_cast<unsigned char>(class_id);
    each([&](auto i) {
      constexpr Field f = kFields[decltype(i)::value];
      const unsigned char* p = base + f.offset;
      if constexpr (f.kind == Kind::Text) {
        const auto& t = *reinterpret_cast<const moxen_text*>(p);
        const auto n = static_cast<std::uint32_t>(t.size);
        std::memcpy(at, &n, kTextHeader);
        if (n > 0) std::memcpy(at + kTextHeader, t.data, n);
        at += kTextHeader + n;
      } else if constexpr (f.kind == Kind::DateTime) {
        std::memcpy(at, p + offsetof(moxen_datetime, seconds), 8);
        std::memcpy(at + 8, p + offsetof(moxen_datetime, nanos), 4);
        at += 12;
      } else {
        std::memcpy(at, p, fixed_size(f.kind));
        at += fixed_size(f.kind);
      }
      return true;
    });
    return reduction(g_rebuild_record, args_of(std::move(data)));
  }

  // The record of the data after its class id, checked by make_*.
  static PyObject* rebuild(const unsigned char* at, const unsigned char* end, PyObject* (*make)(const Struct*),
                           const char* name) {
    Struct row;
    auto* base = reinterpret_cast<unsigned char*>(&row);
    const bool whole = each([&](auto i) {
      constexpr Field f = kFields[decltype(i)::value];
      unsigned char* p = base + f.offset;
      if (static_cast<std::size_t>(end - at) < fixed_size(f.kind)) {
        PyErr_Format(PyExc_ValueError, msg::kRebuildEndsBefore, name, f.name);
        return false;
      }
      if constexpr (f.kind == Kind::Text) {
        std::uint32_t size;
        std::memcpy(&size, at, kTextHeader);
        at += kTextHeader;
        if (static_cast<std::size_t>(end - at) < size) {
          PyErr_Format(PyExc_ValueError, msg::kRebuildEndsInside, name, f.name);
          return false;
        }
        auto& t = *reinterpret_cast<moxen_text*>(p);
        t.data = reinterpret_cast<const char*>(at);
        t.size = size;
        at += size;
      } else if constexpr (f.kind == Kind::DateTime) {
        std::memcpy(p + offsetof(moxen_datetime, seconds), at, 8);
        std::memcpy(p + offsetof(moxen_datetime, nanos), at + 8, 4);
        at += 12;
      } else {
        std::memcpy(p, at, fixed_size(f.kind));
        at += fixed_size(f.kind);
      }
      return true;
    });
    if (!whole) return nullptr;
    if (at != end) {
      PyErr_Format(PyExc_ValueError, msg::kRebuildTrailing, end - at, name);
      return nullptr;
    }
    return make(&row);  // every field checked: ValueError names the one refused
  }
};

// Each record's reduce and rebuild, in class-id order.
struct RecordCodec {
  PyObject* (*reduce)(PyObject* object);
  PyObject* (*rebuild)(const unsigned char* at, const unsigned char* end);
};
#define MOXEN_ARROW_CODEC_ROW_(Name, lower, doc, FIELDS)                                          \
  {[](PyObject* object) {                                                                        \
     return Codec<moxen_##lower, fields_##lower::kFields>::reduce(object, g_api->read_##lower, #Name, \
                                                                  MOXEN_CLASS_##Name);           \
   },                                                                                            \
   [](const unsigned char* at, const unsigned char* end) {                                       \
     return Codec<moxen_##lower, fields_##lower::kFields>::rebuild(at, end, g_api->make_##lower, #Name); \
   }},
constexpr RecordCodec kCodecs[kRecordCount] = {MOXEN_RECORDS(MOXEN_ARROW_CODEC_ROW_)};
#undef MOXEN_ARROW_CODEC_ROW_

}  // namespace

// reduce(object): the reduction of a record or a member, for copyreg.
Ref reduce(PyObject* object) noexcept {
  const int id = class_id_of(reinterpret_cast<PyObject*>(Py_TYPE(object)));
  if (id >= kFirstRecordClass) return Ref::steal(kCodecs[id - kFirstRecordClass].reduce(object));
  if (id >= 0) {
    const int value = g_api->enum_value(id, object);
    if (value < 0) return {};
    return Ref::steal(
        reduction(g_rebuild_member, args_of(Ref::steal(PyLong_FromLong(id)), Ref::steal(PyLong_FromLong(value)))));
  }
  PyErr_Format(PyExc_TypeError, msg::kReduceNotMoxen, short_type_name(object));
  return {};
}

Ref rebuild_record(std::string_view data) noexcept {
  const auto* at = reinterpret_cast<const unsigned char*>(data.data());
  const auto* end = at + data.size();
  if (at == end) {
    PyErr_SetString(PyExc_ValueError, msg::kRebuildEmpty);
    return {};
  }
  const int class_id = *at++;
  if (class_id < kFirstRecordClass || class_id >= kFirstRecordClass + static_cast<int>(kRecordCount)) {
    PyErr_Format(PyExc_ValueError, msg::kRebuildRecordClassId, class_id);
    return {};
  }
  return Ref::steal(kCodecs[class_id - kFirstRecordClass].rebuild(at, end));
}

Ref rebuild_member(std::int64_t class_id, std::int64_t value) noexcept {
  if (class_id < 0 || class_id >= static_cast<std::int64_t>(kEnumCount)) {
    PyErr_Format(PyExc_ValueError, msg::kRebuildEnumClassId, static_cast<long>(class_id));
    return {};
  }
  if (value < 0 || value >= kEnums[class_id].count) {
    PyErr_Format(PyExc_ValueError, msg::kRebuildMemberValue, static_cast<long>(value), kEnums[class_id].name,
                 kEnums[class_id].count - 1);
    return {};
  }
  return Ref::steal(g_api->make_enum(static_cast<int>(class_id), static_cast<int>(value)));
}

// {class: reduce} for the eleven classes.
Ref pickle_dispatch_table() noexcept {
  Ref table = Ref::steal(PyDict_New());
  for (int id = 0; table && id < MOXEN_CLASS_COUNT; ++id) {
    if (PyDict_SetItem(table.get(), reinterpret_cast<PyObject*>(g_types[id]), g_reduce) < 0) return {};
  }
  return table;
}

Ref enable_pickling() noexcept {
  Ref copyreg = Ref::steal(PyImport_ImportModule("copyreg"));
  Ref register_ = copyreg ? Ref::steal(PyObject_GetAttrString(copyreg.get(), "pickle")) : Ref();
  if (!register_) return {};
  for (int id = 0; id < MOXEN_CLASS_COUNT; ++id) {
    Ref done = Ref::steal(
        PyObject_CallFunctionObjArgs(register_.get(), reinterpret_cast<PyObject*>(g_types[id]), g_reduce, nullptr));
    if (!done) return {};
  }
  return Ref::borrow(Py_None);
}

bool keep_pickle_functions(PyObject* module) {
  Ref record = Ref::steal(PyObject_GetAttrString(module, "rebuild_record"));
  Ref member = Ref::steal(PyObject_GetAttrString(module, "rebuild_member"));
  Ref reducer = Ref::steal(PyObject_GetAttrString(module, "reduce"));
  if (!record || !member || !reducer) return false;
  // Kept for the process, like the module.
  Py_XSETREF(g_rebuild_record, record.release());
  Py_XSETREF(g_rebuild_member, member.release());
  Py_XSETREF(g_reduce, reducer.release());
  return true;
}

}  // namespace moxen::arrow
