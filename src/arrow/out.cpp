// Records out to Arrow: to_arrow() snapshots a sequence of records of one
// class into an ArrowStream object, whose __arrow_c_stream__ hands any Arrow
// consumer a C stream of record batches of at most `batch_rows` rows, one
// column per field.
//
// This file holds the stream and its Python object: it reads the records
// into rows of their public structs and cuts them into batches, which
// encode.cpp builds without the interpreter.
//
// Threads: a consumer may call the stream's callbacks from any thread,
// without the interpreter lock. get_next takes the lock while it reads the
// records; the stream's release takes it to drop the snapshot. Arrays and
// schemas hold native memory only: their release callbacks never touch
// Python objects, so a consumer may release them wherever and whenever it
// likes.
//
// Native memory (the structs handed out, their buffers, the stream's state)
// comes from Python's raw allocator, which needs no interpreter lock: so
// tracemalloc counts it, and a failing allocator (the interpreter's test
// hooks) reaches it like any other allocation.
#include "arrow/bridge.hpp"
#include "arrow/encode.hpp"
#include "core/timestamp.hpp"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace moxen::arrow {
namespace {

void* raw_allocate(std::size_t size) noexcept { return PyMem_RawMalloc(size); }
void raw_free(void* memory) noexcept { PyMem_RawFree(memory); }
constexpr Memory kRawMemory{raw_allocate, raw_free};

// How a record's columns go out: the export's own choice, or what a
// consumer's requested schema asked for.
struct Layout {
  const Record* record;
  OutShape shape;
};

Layout default_layout(const Record* record, char unit) noexcept {
  Layout layout{record, {{record->name, record->fields, record->n_fields, record->struct_size}, {}}};
  for (std::size_t c = 0; c < record->n_fields && c < kMaxColumns; ++c) {
    layout.shape.types[c] = default_out(record->fields[c].kind, unit);
  }
  return layout;
}

// Nanoseconds since the epoch of a record's date-time, or nullopt when they
// do not fit in an int64 (outside the years 1677 to 2262).
std::optional<std::int64_t> nanos_of(const moxen_datetime& d) noexcept {
  return core::to_folded_unix_nanos({d.seconds, d.nanos});
}

// ----------------------------------------------------------------- stream

struct StreamState {
  PyObject* records;  // the snapshot: a tuple of records of layout.record's class
  Layout layout;
  std::int64_t batch_rows;
  Py_ssize_t next;
  unsigned char* scratch;  // the rows of a batch, read as public structs
  std::int64_t scratch_rows;
  char error[512];
};

void set_error(StreamState* st, const char* format, ...) noexcept __attribute__((format(printf, 2, 3)));
void set_error(StreamState* st, const char* format, ...) noexcept {
  va_list args;
  va_start(args, format);
  std::vsnprintf(st->error, sizeof st->error, format, args);
  va_end(args);
}

int stream_get_schema(ArrowArrayStream* stream, ArrowSchema* out) noexcept {
  auto* st = static_cast<StreamState*>(stream->private_data);
  if (!make_schema(st->layout.shape, kRawMemory, out)) {
    set_error(st, msg::kArrowStreamNoMemory);
    return ENOMEM;
  }
  return 0;
}

const char* stream_get_last_error(ArrowArrayStream* stream) noexcept {
  auto* st = static_cast<StreamState*>(stream->private_data);
  return st->error[0] != '\0' ? st->error : nullptr;
}

void end_of_stream(ArrowArray* out) noexcept {
  std::memset(out, 0, sizeof *out);
  out->release = nullptr;
}

// The next batch into `*out`, with the interpreter lock held.
int next_batch(StreamState* st, ArrowArray* out) noexcept {
  const Record& record = *st->layout.record;
  const Py_ssize_t total = PyTuple_GET_SIZE(st->records);
  if (st->next >= total) {
    end_of_stream(out);
    return 0;
  }
  std::int64_t rows = total - st->next;
  if (rows > st->batch_rows) rows = st->batch_rows;
  if (rows > st->scratch_rows) {
    void* grown = PyMem_RawRealloc(st->scratch, static_cast<std::size_t>(rows) * record.struct_size);
    if (grown == nullptr) {
      set_error(st, msg::kArrowStreamNoMemory);
      return ENOMEM;
    }
    st->scratch = static_cast<unsigned char*>(grown);
    st->scratch_rows = rows;
  }

  // Read the rows; total the texts of each column, ending the batch before
  // a row whose text would overflow utf8's 32-bit offsets.
  BatchTexts texts = start_texts(st->layout.shape);
  const std::size_t n_texts = texts.totals.n;
  // The date-time columns that go out as nanoseconds, which not every
  // instant fits.
  std::size_t nanos[kMaxColumns];
  std::size_t n_nanos = 0;
  for (std::size_t c = 0; c < record.n_fields; ++c) {
    if (record.fields[c].kind == Kind::DateTime && st->layout.shape.types[c].unit == 'n') nanos[n_nanos++] = c;
  }
  for (std::int64_t i = 0; i < rows; ++i) {
    PyObject* item = PyTuple_GET_ITEM(st->records, st->next + i);
    unsigned char* row = st->scratch + static_cast<std::size_t>(i) * record.struct_size;
    if (record.read(item, row) != 0) [[unlikely]] {
      const PendingError error = PendingError::fetch();
      const Ref text = Ref::steal(error.value ? PyObject_Str(error.value.get()) : nullptr);
      const char* message = text ? PyUnicode_AsUTF8(text.get()) : nullptr;
      set_error(st, "%s", message != nullptr ? message : msg::kArrowStreamUnreadable);
      PyErr_Clear();
      return EINVAL;
    }
    std::uint64_t sizes[kMaxColumns];
    for (std::size_t k = 0; k < n_texts; ++k) {
      sizes[k] = reinterpret_cast<const moxen_text*>(row + record.fields[texts.fields[k]].offset)->size;
    }
    if (const int over = take_row(texts.totals, sizes); over >= 0) {
      // A text that no batch can hold as utf8: refused before anything is
      // allocated, and again on any later call. Otherwise the batch ends
      // before this row, which is not counted in its texts.
      if (i == 0) {
        set_error(st, msg::kArrowStreamTextTooLong, st->next, record.fields[texts.fields[over]].name,
                  static_cast<std::size_t>(sizes[over]));
        return EOVERFLOW;
      }
      rows = i;
      break;
    }
    for (std::size_t k = 0; k < n_nanos; ++k) {
      const Field& f = record.fields[nanos[k]];
      const auto& d = *reinterpret_cast<const moxen_datetime*>(row + f.offset);
      if (!nanos_of(d)) [[unlikely]] {
        char shown[core::kUnixTimeTextSize];
        core::format_unix_time({d.seconds, d.nanos}, shown);
        set_error(st, msg::kArrowStreamOutsideNanos, static_cast<std::size_t>(st->next + i), f.name, shown);
        return EOVERFLOW;
      }
    }
  }
  if (!make_batch(st->layout.shape, st->scratch, rows, texts, kRawMemory, out)) {
    set_error(st, msg::kArrowStreamNoMemory);
    return ENOMEM;
  }
  st->next += rows;
  return 0;
}

int stream_get_next(ArrowArrayStream* stream, ArrowArray* out) noexcept {
  auto* st = static_cast<StreamState*>(stream->private_data);
  if (!Py_IsInitialized()) {
    set_error(st, msg::kArrowStreamFinished);
    return EINVAL;
  }
  st->error[0] = '\0';
  const PyGILState_STATE gil = PyGILState_Ensure();
  const int status = next_batch(st, out);
  PyGILState_Release(gil);
  return status;
}

void stream_release(ArrowArrayStream* stream) noexcept {
  if (stream->release == nullptr) return;
  auto* st = static_cast<StreamState*>(stream->private_data);
  // After the interpreter has finished, the snapshot is gone with it.
  if (Py_IsInitialized()) {
    const PyGILState_STATE gil = PyGILState_Ensure();
    { const Ref snapshot = Ref::steal(st->records); }
    PyGILState_Release(gil);
  }
  PyMem_RawFree(st->scratch);
  PyMem_RawFree(st);
  stream->release = nullptr;
}

// ---------------------------------------------------- the Python object

struct StreamObject {
  PyObject_HEAD
  PyObject* records;  // tuple
  Layout layout;
  std::int64_t batch_rows;
};

PyTypeObject* g_stream_type = nullptr;

constexpr const char kStreamCapsule[] = "arrow_array_stream";
constexpr const char kSchemaCapsule[] = "arrow_schema";

void stream_capsule_destructor(PyObject* capsule) noexcept {
  auto* stream = static_cast<ArrowArrayStream*>(PyCapsule_GetPointer(capsule, kStreamCapsule));
  if (stream == nullptr) {
    PyErr_WriteUnraisable(capsule);
    return;
  }
  if (stream->release != nullptr) stream->release(stream);
  PyMem_RawFree(stream);
}

void schema_capsule_destructor(PyObject* capsule) noexcept {
  auto* schema = static_cast<ArrowSchema*>(PyCapsule_GetPointer(capsule, kSchemaCapsule));
  if (schema == nullptr) {
    PyErr_WriteUnraisable(capsule);
    return;
  }
  if (schema->release != nullptr) schema->release(schema);
  PyMem_RawFree(schema);
}

// The layout a consumer's requested schema asks for, when it asks for
// something this export offers: the same columns in the same order, with
// large_utf8 for a text column or nanoseconds for a date-time column where
// it wants them. Anything else leaves `layout` as it is, and the consumer
// gets the export's own schema (which it may then cast).
void apply_requested(Layout& layout, const ArrowSchema* requested) noexcept {
  const Record& record = *layout.record;
  if (requested == nullptr || requested->release == nullptr || requested->format == nullptr ||
      std::strcmp(requested->format, "+s") != 0 ||
      requested->n_children != static_cast<std::int64_t>(record.n_fields) || requested->children == nullptr) {
    return;
  }
  Layout wanted = layout;
  for (std::size_t c = 0; c < record.n_fields; ++c) {
    const ArrowSchema* child = requested->children[c];
    const Field& f = record.fields[c];
    if (child == nullptr || child->format == nullptr || child->name == nullptr ||
        std::strcmp(child->name, f.name) != 0) {
      return;
    }
    const Storage storage = parse_format(child->format);
    const OutType type{storage, storage == Storage::Timestamp ? child->format[2] : '\0'};
    // The export writes its timestamps in UTC, and its enumerations as a
    // dictionary of member names.
    if (!writes(f.kind, type) || std::strcmp(child->format, out_format(type)) != 0) return;
    if (f.kind == Kind::Enum && (child->dictionary == nullptr || child->dictionary->format == nullptr ||
                                 std::strcmp(child->dictionary->format, "u") != 0)) {
      return;
    }
    wanted.shape.types[c] = type;
  }
  layout = wanted;
}

// __arrow_c_stream__(requested_schema=None): a new C stream in a capsule.
Ref stream_arrow_c_stream(PyObject* self, const ArrowSchema* requested) noexcept {
  auto* object = reinterpret_cast<StreamObject*>(self);
  Layout layout = object->layout;
  if (requested != nullptr) apply_requested(layout, requested);
  auto* st = static_cast<StreamState*>(PyMem_RawCalloc(1, sizeof(StreamState)));
  auto* stream = static_cast<ArrowArrayStream*>(PyMem_RawMalloc(sizeof(ArrowArrayStream)));
  if (st == nullptr || stream == nullptr) {
    PyMem_RawFree(st);
    PyMem_RawFree(stream);
    return Ref::steal(PyErr_NoMemory());
  }
  st->records = Py_NewRef(object->records);
  st->layout = layout;
  st->batch_rows = object->batch_rows;
  stream->get_schema = stream_get_schema;
  stream->get_next = stream_get_next;
  stream->get_last_error = stream_get_last_error;
  stream->release = stream_release;
  stream->private_data = st;
  Ref capsule = Ref::steal(PyCapsule_New(stream, kStreamCapsule, stream_capsule_destructor));
  if (!capsule) {
    stream_release(stream);
    PyMem_RawFree(stream);
  }
  return capsule;
}

// __arrow_c_schema__(): the stream's schema in a capsule.
Ref stream_arrow_c_schema(PyObject* self) noexcept {
  auto* object = reinterpret_cast<StreamObject*>(self);
  auto* schema = static_cast<ArrowSchema*>(PyMem_RawMalloc(sizeof(ArrowSchema)));
  if (schema == nullptr || !make_schema(object->layout.shape, kRawMemory, schema)) {
    PyMem_RawFree(schema);
    return Ref::steal(PyErr_NoMemory());
  }
  Ref capsule = Ref::steal(PyCapsule_New(schema, kSchemaCapsule, schema_capsule_destructor));
  if (!capsule) {
    schema->release(schema);
    PyMem_RawFree(schema);
  }
  return capsule;
}

Py_ssize_t stream_length(PyObject* self) noexcept {
  return PyTuple_GET_SIZE(reinterpret_cast<StreamObject*>(self)->records);
}

PyObject* stream_repr(PyObject* self) noexcept {
  auto* object = reinterpret_cast<StreamObject*>(self);
  return PyUnicode_FromFormat(msg::kArrowStreamRepr, PyTuple_GET_SIZE(object->records), object->layout.record->name);
}

void stream_dealloc(PyObject* self) noexcept {
  PyTypeObject* type = Py_TYPE(self);
  { const Ref records = Ref::steal(reinterpret_cast<StreamObject*>(self)->records); }
  type->tp_free(self);
  Py_DECREF(type);  // instances of heap types own a reference to their type
}

using arrow_c_stream_row = Method<"__arrow_c_stream__", "A new Arrow C stream over the records (a PyCapsule).",
                                  stream_arrow_c_stream,
                                  Param<"requested_schema", arg::CapsuleOrNone<const ArrowSchema, kSchemaCapsule>,
                                        Pass::Either, "None">>;
using arrow_c_schema_row = Method<"__arrow_c_schema__", "The stream's Arrow schema (a PyCapsule).",
                                  stream_arrow_c_schema>;

PyMethodDef g_stream_methods[] = {
    arrow_c_stream_row::method(),
    arrow_c_schema_row::method(),
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot g_stream_slots[] = {
    {Py_tp_doc, const_cast<char*>("Records of one moxen class as Arrow record batches, for any Arrow consumer.")},
    {Py_tp_methods, g_stream_methods},
    {Py_tp_dealloc, reinterpret_cast<void*>(stream_dealloc)},
    {Py_tp_repr, reinterpret_cast<void*>(stream_repr)},
    {Py_sq_length, reinterpret_cast<void*>(stream_length)},
    {0, nullptr},
};

PyType_Spec g_stream_spec = {
    "moxen_arrow.ArrowStream", sizeof(StreamObject), 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    g_stream_slots,
};

}  // namespace

bool add_out_types(PyObject* module) noexcept {
  if (g_stream_type == nullptr) {
    PyObject* type = PyType_FromSpec(&g_stream_spec);
    if (type == nullptr) return false;
    // Made once for the process, like moxen's own classes.
    g_stream_type = reinterpret_cast<PyTypeObject*>(type);
  }
  return PyModule_AddObjectRef(module, "ArrowStream", reinterpret_cast<PyObject*>(g_stream_type)) == 0;
}

Ref to_arrow(Ref records, const Record* record, std::int64_t batch_rows, std::uint8_t unit) noexcept {
  PyObject* snapshot = records.get();
  const Py_ssize_t n = PyTuple_GET_SIZE(snapshot);
  if (record == nullptr) {
    if (n == 0) {
      PyErr_SetString(PyExc_TypeError, msg::kArrowNoClassToTell);
      return {};
    }
    record = record_of_type(reinterpret_cast<PyObject*>(Py_TYPE(PyTuple_GET_ITEM(snapshot, 0))));
    if (record == nullptr) {
      PyErr_Format(PyExc_TypeError, msg::kArrowNotRecords, short_type_name(PyTuple_GET_ITEM(snapshot, 0)));
      return {};
    }
  }
  PyTypeObject* expected = g_api->type(record->class_id);
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* item = PyTuple_GET_ITEM(snapshot, i);
    if (Py_TYPE(item) != expected) {
      PyErr_Format(PyExc_TypeError, msg::kArrowMixedItem, i, short_type_name(item), record->name);
      return {};
    }
  }
  const Layout layout = default_layout(record, unit == 0 ? 'u' : 'n');  // 'us' or 'ns'
  // Nanoseconds hold the years 1677 to 2262: refuse now what a batch could not hold.
  if (unit != 0) {
    AnyRow any;
    auto* row = reinterpret_cast<unsigned char*>(&any);
    for (Py_ssize_t i = 0; i < n; ++i) {
      if (record->read(PyTuple_GET_ITEM(snapshot, i), row) != 0) return {};
      for (std::size_t c = 0; c < record->n_fields; ++c) {
        const Field& f = record->fields[c];
        if (f.kind != Kind::DateTime) continue;
        const auto& d = *reinterpret_cast<const moxen_datetime*>(row + f.offset);
        if (!nanos_of(d)) [[unlikely]] {
          char shown[core::kUnixTimeTextSize];
          core::format_unix_time({d.seconds, d.nanos}, shown);
          PyErr_Format(PyExc_ValueError, msg::kArrowOutsideNanos, i, f.name, shown);
          return {};
        }
      }
    }
  }
  auto* object = PyObject_New(StreamObject, g_stream_type);
  if (object == nullptr) return {};
  object->records = records.release();
  object->layout = layout;
  object->batch_rows = batch_rows;
  return Ref::steal(reinterpret_cast<PyObject*>(object));
}

}  // namespace moxen::arrow
