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

void* raw_allocate(std::size_t size) { return PyMem_RawMalloc(size); }
void raw_free(void* memory) { PyMem_RawFree(memory); }

// Raises a refusal: the one place where what the checks refuse becomes an
// exception. A shown text goes in as Python's repr shows it.
[[gnu::cold]] void raise_refusal(const Refusal& r) {
  if (r.failure == Failure::NoMemory) {
    PyErr_NoMemory();
    return;
  }
  PyObject* type = r.failure == Failure::Type    ? PyExc_TypeError
                   : r.failure == Failure::Value ? PyExc_ValueError
                                                 : PyExc_RuntimeError;
  const std::size_t length = std::strlen(r.message);
  const std::size_t at = r.shows && r.shown_at <= length ? r.shown_at : length;
  PyObject* message = PyUnicode_DecodeUTF8(r.message, static_cast<Py_ssize_t>(at), "replace");
  if (message != nullptr && r.shows) {
    const auto size = static_cast<Py_ssize_t>(r.shown_size);
    PyObject* value = r.shown_utf8 ? PyUnicode_DecodeUTF8(r.shown, size, "replace")
                                   : PyBytes_FromStringAndSize(r.shown, size);
    PyObject* shown = value != nullptr ? PyObject_Repr(value) : nullptr;
    PyObject* rest = PyUnicode_DecodeUTF8(r.message + at, static_cast<Py_ssize_t>(length - at), "replace");
    PyObject* whole = shown != nullptr && rest != nullptr
                          ? PyUnicode_FromFormat("%U%U%s%U", message, shown, r.shown_cut ? "..." : "", rest)
                          : nullptr;
    Py_XDECREF(value);
    Py_XDECREF(shown);
    Py_XDECREF(rest);
    Py_SETREF(message, whole);
  }
  if (message != nullptr) {
    PyErr_SetObject(type, message);
    Py_DECREF(message);
  }
}

// A record refused by make_* ("Candle.code: text is not valid UTF-8") is
// refused again with its column, row and value.
void refuse_made(const Reader& r, const AnyRow* row, std::int64_t at) {
  if (!PyErr_ExceptionMatches(PyExc_ValueError)) return;
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  PyObject* text = value != nullptr ? PyObject_Str(value) : nullptr;
  const char* message = text != nullptr ? PyUnicode_AsUTF8(text) : nullptr;
  const std::size_t name_length = std::strlen(r.record->name);
  const Field* field = nullptr;
  const char* rest = nullptr;
  if (message != nullptr && std::strncmp(message, r.record->name, name_length) == 0 && message[name_length] == '.') {
    for (std::size_t c = 0; c < r.record->n_fields; ++c) {
      const Field& f = r.record->fields[c];
      const std::size_t n = std::strlen(f.name);
      if (std::strncmp(message + name_length + 1, f.name, n) == 0 && message[name_length + 1 + n] == ':') {
        field = &f;
        rest = message + name_length + 1 + n + 1;
        while (*rest == ' ') ++rest;
      }
    }
  }
  if (field == nullptr) {
    PyErr_Restore(type, value, traceback);
    Py_XDECREF(text);
    return;
  }
  Refusal refusal;
  const auto* base = reinterpret_cast<const unsigned char*>(row) + field->offset;
  if (field->kind == Kind::Text) {
    Text shown;
    std::memcpy(&shown, base, sizeof shown);
    refuse_showing(refusal, field->name, at, shown, msg::kArrowRefusedMade, rest);
  } else {
    char instant[48] = "";
    if (field->kind == Kind::DateTime) {
      Instant d;
      std::memcpy(&d, base, sizeof d);
      format_instant(d.seconds, d.nanos, instant);
    }
    char detail[512];
    std::snprintf(detail, sizeof detail, msg::kArrowRefusedMade,
                  field->kind == Kind::DateTime ? instant : msg::kArrowRefusedMadeValue, rest);
    refuse(refusal, Failure::Value, field->name, at, msg::kArrowRefused, field->name, at, detail);
  }
  raise_refusal(refusal);
  Py_XDECREF(text);
  Py_XDECREF(type);
  Py_XDECREF(value);
  Py_XDECREF(traceback);
}

// --------------------------------------------------- releasing, foreign
// Foreign callbacks run without the interpreter lock: a producer may take it
// itself, or wait on threads of its own that do.

// Keeps the exception being raised, if any, across a foreign call: a
// producer's callback may run Python code (a ctypes or cffi callback).
class KeepError {
 public:
  KeepError() { PyErr_Fetch(&type_, &value_, &traceback_); }
  ~KeepError() {
    if (type_ != nullptr) PyErr_Restore(type_, value_, traceback_);
  }
  KeepError(const KeepError&) = delete;
  KeepError& operator=(const KeepError&) = delete;

 private:
  PyObject* type_;
  PyObject* value_;
  PyObject* traceback_;
};

void release_array(ArrowArray& a) {
  if (a.release == nullptr) return;
  const KeepError keep;
  Py_BEGIN_ALLOW_THREADS
  a.release(&a);
  Py_END_ALLOW_THREADS
  a.release = nullptr;
}

void close_reader(Reader& r) {
  const KeepError keep;
  if (r.single_pending) {
    release_array(r.single);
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
}

void raise_stream_error(Reader& r, int status, const char* doing) {
  const char* message = r.stream.get_last_error(&r.stream);
  Refusal refusal;
  refuse(refusal, Failure::Runtime, nullptr, -1, msg::kArrowStreamFailed, doing,
         message != nullptr ? message : std::strerror(status), status);
  raise_refusal(refusal);
}

// getattr(o, name, None) that lets other errors than AttributeError through:
// 0 with *out NULL when there is no such attribute, -1 on error.
int optional_attr(PyObject* o, const char* name, PyObject** out) {
  *out = PyObject_GetAttrString(o, name);
  if (*out != nullptr) return 0;
  if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return -1;
  PyErr_Clear();
  return 0;
}

// The name of the first of a live stream's callbacks that is NULL, or
// nullptr when it has them all.
const char* null_callback(const ArrowArrayStream& s) {
  if (s.get_schema == nullptr) return "get_schema";
  if (s.get_next == nullptr) return "get_next";
  if (s.get_last_error == nullptr) return "get_last_error";
  return nullptr;
}

// Takes the stream or the array out of `data` and binds the record's fields;
// false with an exception (the reader then holds nothing).
bool open_reader(Reader& r, PyObject* data, const Record* record, const char* function) {
  std::memset(&r, 0, sizeof r);
  r.record = record;
  r.chunk = static_cast<AnyRow*>(PyMem_RawMalloc(sizeof(AnyRow) * kChunkRows));
  if (r.chunk == nullptr) {
    PyErr_NoMemory();
    return false;
  }
  PyObject* method = nullptr;
  if (optional_attr(data, "__arrow_c_stream__", &method) < 0) return close_reader(r), false;
  if (method != nullptr) {
    // requested_schema=None given positionally, as pyarrow passes it: some
    // producers (polars 1.3's DataFrame) do not default it.
    PyObject* capsule = PyObject_CallOneArg(method, Py_None);
    Py_DECREF(method);
    if (capsule == nullptr) return close_reader(r), false;
    auto* stream = static_cast<ArrowArrayStream*>(PyCapsule_IsValid(capsule, "arrow_array_stream")
                                                      ? PyCapsule_GetPointer(capsule, "arrow_array_stream")
                                                      : nullptr);
    if (stream == nullptr || stream->release == nullptr) {
      PyErr_Format(PyExc_TypeError, msg::kArrowNoStreamCapsule, function, short_type_name(data));
      Py_DECREF(capsule);
      return close_reader(r), false;
    }
    r.stream = *stream;  // moved: the capsule's destructor sees it released
    stream->release = nullptr;
    Py_DECREF(capsule);
    if (const char* member = null_callback(r.stream)) {
      PyErr_Format(PyExc_ValueError, msg::kArrowNullCallback, function, short_type_name(data), member);
      return close_reader(r), false;
    }
    int status;
    Py_BEGIN_ALLOW_THREADS
    status = r.stream.get_schema(&r.stream, &r.schema);
    Py_END_ALLOW_THREADS
    if (status != 0) {
      r.schema.release = nullptr;
      raise_stream_error(r, status, msg::kArrowStreamFailedSchema);
      return close_reader(r), false;
    }
    if (r.schema.release == nullptr) {
      PyErr_Format(PyExc_ValueError, msg::kArrowReleasedSchema, function);
      return close_reader(r), false;
    }
  } else {
    if (optional_attr(data, "__arrow_c_array__", &method) < 0) return close_reader(r), false;
    if (method == nullptr) {
      PyErr_Format(PyExc_TypeError, msg::kArrowNotArrowData, function, short_type_name(data));
      return close_reader(r), false;
    }
    PyObject* pair = PyObject_CallOneArg(method, Py_None);
    Py_DECREF(method);
    if (pair == nullptr) return close_reader(r), false;
    ArrowSchema* schema = nullptr;
    ArrowArray* array = nullptr;
    if (PyTuple_Check(pair) && PyTuple_GET_SIZE(pair) == 2 &&
        PyCapsule_IsValid(PyTuple_GET_ITEM(pair, 0), "arrow_schema") &&
        PyCapsule_IsValid(PyTuple_GET_ITEM(pair, 1), "arrow_array")) {
      schema = static_cast<ArrowSchema*>(PyCapsule_GetPointer(PyTuple_GET_ITEM(pair, 0), "arrow_schema"));
      array = static_cast<ArrowArray*>(PyCapsule_GetPointer(PyTuple_GET_ITEM(pair, 1), "arrow_array"));
    }
    if (schema == nullptr || array == nullptr || schema->release == nullptr || array->release == nullptr) {
      PyErr_Format(PyExc_TypeError, msg::kArrowNoArrayCapsules, function, short_type_name(data));
      Py_DECREF(pair);
      return close_reader(r), false;
    }
    r.schema = *schema;
    schema->release = nullptr;
    r.single = *array;
    array->release = nullptr;
    r.single_pending = true;
    Py_DECREF(pair);
  }
  Refusal refusal;
  if (!bind(r.bound, RowShape{record->name, record->fields, record->n_fields, record->struct_size}, r.schema,
            Memory{raw_allocate, raw_free}, refusal)) {
    raise_refusal(refusal);
    return close_reader(r), false;
  }
  return true;
}

// The next batch into `out`: 1, or 0 at the end, or -1 with an exception.
int next_array(Reader& r, ArrowArray& out) {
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
// schema), or nullptr with an exception. Does not release `array`.
PyObject* convert(Reader& r, const ArrowArray& array) {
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
  PyObject* list = ok ? PyList_New(static_cast<Py_ssize_t>(n)) : nullptr;
  ok = list != nullptr;
  if (ok) PyObject_GC_UnTrack(list);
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
      PyObject* made = record.make(row);
      if (made == nullptr) {
        refuse_made(r, row, r.rows_done + i);
        ok = false;
        break;
      }
      PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), made);
    }
  }
  free_batch(r.bound, b);
  if (!ok) {
    // Nothing of this batch is kept.
    Py_XDECREF(list);
    return nullptr;
  }
  r.rows_done += n;
  PyObject_GC_Track(list);
  return list;
}

// One list of the items of `lists` (a list of lists, perhaps none), moved:
// each item's reference passes to the new list without touching the item,
// and the lists of `lists` are left holding NULL. nullptr with an exception,
// `lists` then left as it was.
PyObject* joined(PyObject* lists) {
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
    Ref list = Ref::steal(convert(it->reader, array));
    release_array(array);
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

void iterator_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  auto* it = reinterpret_cast<BatchIterator*>(self);
  if (it->open) close_reader(it->reader);
  type->tp_free(self);
  Py_DECREF(type);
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
    Ref batch = Ref::steal(convert(r, array));
    release_array(array);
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

bool add_in_types(PyObject* module) {
  if (g_iterator_type == nullptr) {
    PyObject* type = PyType_FromSpec(&g_iterator_spec);
    if (type == nullptr) return false;
    g_iterator_type = reinterpret_cast<PyTypeObject*>(type);
  }
  return PyModule_AddObjectRef(module, "BatchIterator", reinterpret_cast<PyObject*>(g_iterator_type)) == 0;
}

}  // namespace moxen::arrow
