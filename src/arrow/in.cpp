// Arrow in to records: from_arrow() and iter_batches() take anything that
// offers __arrow_c_stream__ or __arrow_c_array__, bind the record's fields
// to columns by name, and make one record per row through moxen's make_*.
//
// The checks of the schema and of each batch, and the decoding of the
// columns into rows, are decode.cpp's, which needs no interpreter; this file
// takes the structs out of their capsules, calls the producer's callbacks,
// makes the records, and raises what decode.cpp refuses, in one place. On a
// refusal the records made so far are dropped and the producer's stream and
// arrays are released. Foreign callbacks run without the interpreter lock.
// Native memory comes from Python's raw allocator, as the export's does.
#include "arrow/bridge.hpp"
#include "arrow/decode.hpp"

#include <cstdio>
#include <cstring>

namespace moxen::arrow {
namespace {

struct Reader {
  const Record* record;
  ArrowArrayStream stream;  // release NULL when none or released
  ArrowSchema schema;       // release NULL when none or released
  ArrowArray single;        // the one batch of __arrow_c_array__, until read
  bool single_pending;
  Bound bound;              // the record's fields bound to the schema's columns
  std::int64_t rows_done;   // rows of the batches before the current one
  AnyRow* chunk;            // rows being made
};

constexpr std::int64_t kChunkRows = 1024;

void* raw_allocate(std::size_t size) noexcept { return PyMem_RawMalloc(size); }
void raw_free(void* memory) noexcept { PyMem_RawFree(memory); }

// Raises a refusal: the one place where what the checks refuse becomes an
// exception. A shown text goes in as Python's repr shows it.
MOXEN_COLD void raise_refusal(const Refusal& r) noexcept {
  if (r.failure == Failure::NoMemory) {
    PyErr_NoMemory();
    return;
  }
  PyObject* type = r.failure == Failure::Type    ? PyExc_TypeError
                   : r.failure == Failure::Value ? PyExc_ValueError
                                                 : PyExc_RuntimeError;
  const std::size_t length = std::strlen(r.message);
  const std::size_t at = r.shows && r.shown_at <= length ? r.shown_at : length;
  Ref message = Ref::steal(PyUnicode_DecodeUTF8(r.message, static_cast<Py_ssize_t>(at), "replace"));
  if (message && r.shows) {
    const auto size = static_cast<Py_ssize_t>(r.shown_size);
    const Ref value = Ref::steal(r.shown_utf8 ? PyUnicode_DecodeUTF8(r.shown, size, "replace")
                                              : PyBytes_FromStringAndSize(r.shown, size));
    const Ref shown = Ref::steal(value ? PyObject_Repr(value.get()) : nullptr);
    const Ref rest =
        Ref::steal(PyUnicode_DecodeUTF8(r.message + at, static_cast<Py_ssize_t>(length - at), "replace"));
    message = Ref::steal(shown && rest ? PyUnicode_FromFormat("%U%U%s%U", message.get(), shown.get(),
                                                              r.shown_cut ? "..." : "", rest.get())
                                       : nullptr);
  }
  if (message) PyErr_SetObject(type, message.get());
}

// --------------------------------------------------- releasing, foreign
// Foreign callbacks run without the interpreter lock: a producer may take it
// itself, or wait on threads of its own that do. The exception being raised,
// if any, is kept aside across them: a producer's callback may run Python
// code (a ctypes or cffi callback).

// Releases a producer's array, once.
void release_foreign(ArrowArray& a) noexcept {
  if (a.release == nullptr) return;
  PendingError kept = PendingError::fetch();
  Py_BEGIN_ALLOW_THREADS
  a.release(&a);
  Py_END_ALLOW_THREADS
  a.release = nullptr;
  if (kept.type) kept.restore();
}

void close_reader(Reader& r) noexcept {
  PendingError kept = PendingError::fetch();
  if (r.single_pending) {
    release_foreign(r.single);
    r.single_pending = false;
  }
  if (r.schema.release != nullptr) {
    Py_BEGIN_ALLOW_THREADS
    r.schema.release(&r.schema);
    Py_END_ALLOW_THREADS
    r.schema.release = nullptr;
  }
  if (r.stream.release != nullptr) {
    Py_BEGIN_ALLOW_THREADS
    r.stream.release(&r.stream);
    Py_END_ALLOW_THREADS
    r.stream.release = nullptr;
  }
  PyMem_RawFree(r.chunk);
  r.chunk = nullptr;
  if (kept.type) kept.restore();
}

MOXEN_COLD void raise_stream_error(Reader& r, int status, const char* doing) noexcept {
  const char* message = r.stream.get_last_error(&r.stream);
  Refusal refusal;
  refuse(refusal, Failure::Runtime, nullptr, -1, msg::kArrowStreamFailed, doing,
         message != nullptr ? message : std::strerror(status), status);
  raise_refusal(refusal);
}

// getattr(o, name, None) that lets other errors than AttributeError through:
// false with an exception, else true with `out` empty when there is no such
// attribute.
bool optional_attr(PyObject* o, const char* name, Ref& out) noexcept {
  out = Ref::steal(PyObject_GetAttrString(o, name));
  if (out) return true;
  if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return false;
  PyErr_Clear();
  return true;
}

// The name of the first of a live stream's callbacks that is NULL, or
// nullptr when it has them all.
const char* null_callback(const ArrowArrayStream& s) noexcept {
  if (s.get_schema == nullptr) return "get_schema";
  if (s.get_next == nullptr) return "get_next";
  if (s.get_last_error == nullptr) return "get_last_error";
  return nullptr;
}

MOXEN_COLD bool refuse_data(PyObject* type, const char* format, const char* function, PyObject* data) noexcept {
  PyErr_Format(type, format, function, short_type_name(data));
  return false;
}

// Takes the stream out of the capsule that data.__arrow_c_stream__(None)
// returns, and its schema; false with an exception.
bool open_stream(Reader& r, PyObject* data, const Ref& method, const char* function) noexcept {
  // requested_schema=None given positionally, as pyarrow passes it: some
  // producers (polars 1.3's DataFrame) do not default it.
  const Ref capsule = Ref::steal(PyObject_CallOneArg(method.get(), Py_None));
  if (!capsule) return false;
  auto* stream = static_cast<ArrowArrayStream*>(PyCapsule_IsValid(capsule.get(), "arrow_array_stream")
                                                    ? PyCapsule_GetPointer(capsule.get(), "arrow_array_stream")
                                                    : nullptr);
  if (stream == nullptr || stream->release == nullptr) {
    return refuse_data(PyExc_TypeError, msg::kArrowNoStreamCapsule, function, data);
  }
  r.stream = *stream;  // moved: the capsule's destructor sees it released
  stream->release = nullptr;
  if (const char* member = null_callback(r.stream)) [[unlikely]] {
    PyErr_Format(PyExc_ValueError, msg::kArrowNullCallback, function, short_type_name(data), member);
    return false;
  }
  int status;
  Py_BEGIN_ALLOW_THREADS
  status = r.stream.get_schema(&r.stream, &r.schema);
  Py_END_ALLOW_THREADS
  if (status != 0) [[unlikely]] {
    r.schema.release = nullptr;
    raise_stream_error(r, status, msg::kArrowStreamFailedSchema);
    return false;
  }
  if (r.schema.release == nullptr) [[unlikely]] {
    PyErr_Format(PyExc_ValueError, msg::kArrowReleasedSchema, function);
    return false;
  }
  return true;
}

// Takes the schema and the one array out of the capsules that
// data.__arrow_c_array__(None) returns; false with an exception.
bool open_array(Reader& r, PyObject* data, const Ref& method, const char* function) noexcept {
  const Ref pair = Ref::steal(PyObject_CallOneArg(method.get(), Py_None));
  if (!pair) return false;
  ArrowSchema* schema = nullptr;
  ArrowArray* array = nullptr;
  PyObject* p = pair.get();
  if (PyTuple_Check(p) && PyTuple_GET_SIZE(p) == 2 && PyCapsule_IsValid(PyTuple_GET_ITEM(p, 0), "arrow_schema") &&
      PyCapsule_IsValid(PyTuple_GET_ITEM(p, 1), "arrow_array")) {
    schema = static_cast<ArrowSchema*>(PyCapsule_GetPointer(PyTuple_GET_ITEM(p, 0), "arrow_schema"));
    array = static_cast<ArrowArray*>(PyCapsule_GetPointer(PyTuple_GET_ITEM(p, 1), "arrow_array"));
  }
  if (schema == nullptr || array == nullptr || schema->release == nullptr || array->release == nullptr) {
    return refuse_data(PyExc_TypeError, msg::kArrowNoArrayCapsules, function, data);
  }
  r.schema = *schema;
  schema->release = nullptr;
  r.single = *array;
  array->release = nullptr;
  r.single_pending = true;
  return true;
}

// Takes the stream or the array out of `data` and binds the record's fields;
// false with an exception (the reader then holds nothing).
bool open_reader(Reader& r, PyObject* data, const Record* record, const char* function) noexcept {
  std::memset(&r, 0, sizeof r);
  r.record = record;
  r.chunk = static_cast<AnyRow*>(PyMem_RawMalloc(sizeof(AnyRow) * kChunkRows));
  if (r.chunk == nullptr) {
    PyErr_NoMemory();
    return false;
  }
  Ref method;
  bool ok = optional_attr(data, "__arrow_c_stream__", method);
  if (ok && method) {
    ok = open_stream(r, data, method, function);
  } else if (ok) {
    ok = optional_attr(data, "__arrow_c_array__", method) &&
         (method || refuse_data(PyExc_TypeError, msg::kArrowNotArrowData, function, data)) &&
         open_array(r, data, method, function);
  }
  Refusal refusal;
  if (ok && !bind(r.bound, RowShape{record->name, record->fields, record->n_fields, record->struct_size}, r.schema,
                  Memory{raw_allocate, raw_free}, refusal)) {
    raise_refusal(refusal);
    ok = false;
  }
  if (!ok) close_reader(r);
  return ok;
}

// The next batch into `out`: 1, or 0 at the end, or -1 with an exception.
int next_array(Reader& r, ArrowArray& out) noexcept {
  if (r.single_pending) {
    out = r.single;
    r.single.release = nullptr;
    r.single_pending = false;
    return 1;
  }
  if (r.stream.release == nullptr) return 0;
  int status;
  std::memset(&out, 0, sizeof out);
  Py_BEGIN_ALLOW_THREADS
  status = r.stream.get_next(&r.stream, &out);
  Py_END_ALLOW_THREADS
  if (status != 0) {
    out.release = nullptr;
    raise_stream_error(r, status, msg::kArrowStreamFailedNext);
    return -1;
  }
  return out.release != nullptr ? 1 : 0;
}

// A new list of a record per row of `array` (a batch of the reader's
// schema), or none with an exception. Does not release `array`.
Ref records_of(Reader& r, const ArrowArray& array) noexcept {
  const Record& record = *r.record;
  Refusal refusal;
  Batch b;
  bool ok = check_batch(r.bound, array, r.rows_done, b, refusal);
  if (!ok) raise_refusal(refusal);
  const std::int64_t n = b.rows;
  // Each column's base already counts the batch's offset: rows are [0, n).
  // The list is made at its full length and its items set as the records
  // are made. Until then they are NULL, which no Python code may see: a
  // signal handler between chunks, or a collector callback, could reach the
  // list through gc.get_objects(), so the collector does not know it yet.
  Ref list = Ref::steal(ok ? PyList_New(static_cast<Py_ssize_t>(n)) : nullptr);
  ok = static_cast<bool>(list);
  if (ok) PyObject_GC_UnTrack(list.get());
  auto* rows = reinterpret_cast<unsigned char*>(r.chunk);
  for (std::int64_t from = 0; ok && from < n; from += kChunkRows) {
    const std::int64_t to = n - from < kChunkRows ? n : from + kChunkRows;
    // Ctrl-C stops a long conversion between chunks.
    if (from > 0 && PyErr_CheckSignals() < 0) ok = false;
    if (ok && !decode_rows(r.bound, b, from, to, rows, refusal)) {
      raise_refusal(refusal);
      ok = false;
    }
    for (std::int64_t i = from; ok && i < to; ++i) {
      const auto* row = reinterpret_cast<const AnyRow*>(rows + static_cast<std::size_t>(i - from) * record.struct_size);
      // decode_rows checked what the maker checks: it fails only for memory.
      PyObject* made = record.make(row);
      if (made == nullptr) [[unlikely]] {
        ok = false;
        break;
      }
      PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), made);
    }
  }
  free_batch(r.bound, b);
  if (!ok) return {};  // nothing of this batch is kept
  r.rows_done += n;
  PyObject_GC_Track(list.get());
  return list;
}

// One list of the items of `lists` (a list of lists, perhaps none), moved:
// each item's reference passes to the new list without touching the item,
// and the lists of `lists` are left holding NULL. nullptr with an exception,
// `lists` then left as it was.
PyObject* joined(PyObject* lists) noexcept {
  const Py_ssize_t count = PyList_GET_SIZE(lists);
  if (count == 1) return Py_NewRef(PyList_GET_ITEM(lists, 0));
  Py_ssize_t total = 0;
  for (Py_ssize_t k = 0; k < count; ++k) total += PyList_GET_SIZE(PyList_GET_ITEM(lists, k));
  PyObject* all = PyList_New(total);
  if (all == nullptr) return nullptr;
  Py_ssize_t at = 0;
  for (Py_ssize_t k = 0; k < count; ++k) {
    PyObject* part = PyList_GET_ITEM(lists, k);
    for (Py_ssize_t j = 0; j < PyList_GET_SIZE(part); ++j) {
      PyList_SET_ITEM(all, at++, PyList_GET_ITEM(part, j));
      PyList_SET_ITEM(part, j, nullptr);  // a list's deallocation skips NULL items
    }
  }
  return all;
}

// ------------------------------------------------------ the batch iterator

struct BatchIterator {
  PyObject_HEAD
  Reader reader;
  bool open;
  bool busy;  // a __next__ is running (it lets go of the lock in foreign calls)
};

PyTypeObject* g_iterator_type = nullptr;

PyObject* iterator_next(PyObject* self) noexcept {
  auto* it = reinterpret_cast<BatchIterator*>(self);
  if (!it->open) return nullptr;
  if (it->busy) {
    PyErr_SetString(PyExc_RuntimeError, msg::kArrowIteratorBusy);
    return nullptr;
  }
  it->busy = true;
  Ref result;
  for (;;) {
    ArrowArray array;
    const int got = next_array(it->reader, array);
    if (got <= 0) break;
    Ref list = records_of(it->reader, array);
    release_foreign(array);
    if (!list) break;
    if (PyList_GET_SIZE(list.get()) == 0) continue;
    result = std::move(list);
    break;
  }
  if (!result) {
    // The end, or a refusal: either way the producer's stream goes now.
    PendingError error = PendingError::fetch();
    close_reader(it->reader);
    it->open = false;
    error.restore();
  }
  it->busy = false;
  return result.release();
}

void iterator_dealloc(PyObject* self) noexcept {
  PyTypeObject* type = Py_TYPE(self);
  auto* it = reinterpret_cast<BatchIterator*>(self);
  if (it->open) close_reader(it->reader);
  type->tp_free(self);
  Py_DECREF(type);  // instances of heap types own a reference to their type
}

PyType_Slot g_iterator_slots[] = {
    {Py_tp_doc, const_cast<char*>("The batches of Arrow data, each a list of moxen records.")},
    {Py_tp_iter, reinterpret_cast<void*>(PyObject_SelfIter)},
    {Py_tp_iternext, reinterpret_cast<void*>(iterator_next)},
    {Py_tp_dealloc, reinterpret_cast<void*>(iterator_dealloc)},
    {0, nullptr},
};

PyType_Spec g_iterator_spec = {
    "moxen_arrow.BatchIterator", sizeof(BatchIterator), 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    g_iterator_slots,
};

}  // namespace

Ref from_arrow(PyObject* data, const Record* record) noexcept {
  Reader r;
  if (!open_reader(r, data, record, "from_arrow")) return {};
  // Each batch's records in a list of their own, joined at the end.
  Ref batches = Ref::steal(PyList_New(0));
  bool ok = static_cast<bool>(batches);
  while (ok) {
    ArrowArray array;
    const int got = next_array(r, array);
    if (got < 0) ok = false;
    if (got <= 0) break;
    Ref batch = records_of(r, array);
    release_foreign(array);
    ok = batch && PyList_Append(batches.get(), batch.get()) == 0;
  }
  PendingError error = PendingError::fetch();
  close_reader(r);
  error.restore();
  return ok ? Ref::steal(joined(batches.get())) : Ref();
}

Ref iter_batches(PyObject* data, const Record* record) noexcept {
  Ref it = Ref::steal(reinterpret_cast<PyObject*>(PyObject_New(BatchIterator, g_iterator_type)));
  if (!it) return {};
  auto* iterator = reinterpret_cast<BatchIterator*>(it.get());
  iterator->open = false;
  iterator->busy = false;
  if (!open_reader(iterator->reader, data, record, "iter_batches")) return {};
  iterator->open = true;
  return it;
}

bool add_in_types(PyObject* module) noexcept {
  if (g_iterator_type == nullptr) {
    PyObject* type = PyType_FromSpec(&g_iterator_spec);
    if (type == nullptr) return false;
    g_iterator_type = reinterpret_cast<PyTypeObject*>(type);
  }
  return PyModule_AddObjectRef(module, "BatchIterator", reinterpret_cast<PyObject*>(g_iterator_type)) == 0;
}

}  // namespace moxen::arrow
