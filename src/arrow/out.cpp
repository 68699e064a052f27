// Records out to Arrow: to_arrow() snapshots a sequence of records of one
// class into an ArrowStream object, whose __arrow_c_stream__ hands any Arrow
// consumer a C stream of record batches of at most `batch_rows` rows, one
// column per field.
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
#include "arrow/batch_plan.hpp"
#include "arrow/bridge.hpp"
#include "core/calendar.hpp"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace moxen::arrow {
namespace {

// How a column goes out, when a field kind offers more than one form.
enum Variant : std::uint8_t {
  kDefault = 0,
  kLargeText = 1,  // text as large_utf8 (64-bit offsets) rather than utf8
  kNanos = 1,      // date-time as timestamp[ns, tz=UTC] rather than [us]
};

struct Layout {
  const Record* record;
  std::uint8_t variant[kMostFields];
};

constexpr const char* format_of(Kind kind, std::uint8_t variant) noexcept {
  switch (kind) {
    case Kind::Text: return variant == kLargeText ? "U" : "u";
    case Kind::Float64: return "g";
    case Kind::Int64: return "l";
    case Kind::Int32: return "i";
    case Kind::DateTime: return variant == kNanos ? "tsn:UTC" : "tsu:UTC";
    case Kind::Enum: return "c";
  }
  return "";
}

// ------------------------------------------------- the enumeration columns
// Each enumeration column carries the member names as its dictionary: a
// utf8 array that is the same for every batch, kept for the process.
consteval std::size_t longest_names() {
  std::size_t most = 0;
  for (const Enum& e : kEnums) {
    std::size_t total = 0;
    for (int m = 0; m < e.count; ++m) {
      for (const char* c = e.members[m]; *c != '\0'; ++c) ++total;
    }
    most = total > most ? total : most;
  }
  return most;
}
struct EnumDictionary {
  std::int32_t offsets[kMostMembers + 1];
  char data[longest_names()];
};
EnumDictionary g_dictionaries[kEnumCount];
const void* g_dictionary_buffers[kEnumCount][3];  // no validity, offsets, names

void fill_dictionaries() noexcept {
  for (std::size_t e = 0; e < kEnumCount; ++e) {
    EnumDictionary& d = g_dictionaries[e];
    std::int32_t at = 0;
    d.offsets[0] = 0;
    for (int m = 0; m < kEnums[e].count; ++m) {
      const std::size_t n = std::strlen(kEnums[e].members[m]);
      std::memcpy(d.data + at, kEnums[e].members[m], n);
      at += static_cast<std::int32_t>(n);
      d.offsets[m + 1] = at;
    }
    g_dictionary_buffers[e][0] = nullptr;
    g_dictionary_buffers[e][1] = d.offsets;
    g_dictionary_buffers[e][2] = d.data;
  }
}

// ------------------------------------------------------ shared ownership
// Every struct handed out (the top one, each column, each dictionary) holds
// one reference to the block it lives in, so any of them can be moved out
// and released after its parent.
struct Holder {
  std::atomic<std::int64_t> refs;
  void* allocation;  // what PyMem_RawMalloc returned, where the block may start later
};

void unref(void* block) noexcept {
  auto* holder = static_cast<Holder*>(block);
  if (holder->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    void* allocation = holder->allocation;
    holder->~Holder();
    PyMem_RawFree(allocation);
  }
}

template <class Node>
void release_node(Node* node) noexcept {
  if (node->release == nullptr) return;
  for (std::int64_t i = 0; i < node->n_children; ++i) {
    Node* child = node->children[i];
    if (child->release != nullptr) child->release(child);
  }
  if (node->dictionary != nullptr && node->dictionary->release != nullptr) node->dictionary->release(node->dictionary);
  void* block = node->private_data;
  node->release = nullptr;
  unref(block);
}

void release_schema(ArrowSchema* schema) noexcept { release_node(schema); }
void release_array(ArrowArray* array) noexcept { release_node(array); }

// ----------------------------------------------------------------- schema

struct SchemaBlock {
  Holder holder;
  ArrowSchema* column_ptrs[kMostFields];
  ArrowSchema columns[kMostFields];
  ArrowSchema dictionaries[kMostFields];
};

void set_schema(ArrowSchema& s, const char* format, const char* name, void* block) noexcept {
  s.format = format;
  s.name = name;
  s.metadata = nullptr;
  s.flags = 0;  // not nullable: records have no optional fields
  s.n_children = 0;
  s.children = nullptr;
  s.dictionary = nullptr;
  s.release = release_schema;
  s.private_data = block;
}

// A struct schema of one column per field, into `*out`; false when memory
// runs out (`*out` then untouched).
bool make_schema(const Layout& layout, ArrowSchema* out) noexcept {
  void* memory = PyMem_RawMalloc(sizeof(SchemaBlock));
  if (memory == nullptr) return false;
  auto* block = static_cast<SchemaBlock*>(memory);
  const Record& record = *layout.record;
  std::int64_t refs = 1;
  for (std::size_t c = 0; c < record.n_fields; ++c) {
    const Field& f = record.fields[c];
    ArrowSchema& column = block->columns[c];
    set_schema(column, format_of(f.kind, layout.variant[c]), f.name, block);
    ++refs;
    if (f.kind == Kind::Enum) {
      set_schema(block->dictionaries[c], "u", nullptr, block);
      column.dictionary = &block->dictionaries[c];
      ++refs;
    }
    block->column_ptrs[c] = &column;
  }
  new (&block->holder) Holder{refs, memory};
  set_schema(*out, "+s", "", block);
  out->n_children = static_cast<std::int64_t>(record.n_fields);
  out->children = block->column_ptrs;
  return true;
}

// ---------------------------------------------------------------- batches

struct ArrayBlock {
  Holder holder;
  const void* top_buffers[1];
  ArrowArray* column_ptrs[kMostFields];
  ArrowArray columns[kMostFields];
  ArrowArray dictionaries[kMostFields];
  const void* buffers[kMostFields][3];
};

// Where one column's values go while a batch is filled.
struct Column {
  void* values;            // fixed-width values, or the text offsets
  char* text;              // text bytes
  std::uint64_t text_at;   // bytes written so far
  std::uint8_t variant;
};

inline void put(Column& c, std::int64_t i, const moxen_text& t) noexcept {
  std::memcpy(c.text + c.text_at, t.data, t.size);
  c.text_at += t.size;
  if (c.variant == kLargeText) {
    static_cast<std::int64_t*>(c.values)[i + 1] = static_cast<std::int64_t>(c.text_at);
  } else {
    static_cast<std::int32_t*>(c.values)[i + 1] = static_cast<std::int32_t>(c.text_at);
  }
}
inline void put(Column& c, std::int64_t i, double v) noexcept { static_cast<double*>(c.values)[i] = v; }
inline void put(Column& c, std::int64_t i, std::int64_t v) noexcept { static_cast<std::int64_t*>(c.values)[i] = v; }
inline void put(Column& c, std::int64_t i, std::int32_t v) noexcept { static_cast<std::int32_t*>(c.values)[i] = v; }
inline void put(Column& c, std::int64_t i, std::uint8_t v) noexcept {
  static_cast<std::int8_t*>(c.values)[i] = static_cast<std::int8_t>(v);
}

// A leap second goes out as a Python read shows it: in second 59.
inline std::uint32_t plain_nanos(const moxen_datetime& d) noexcept {
  return d.nanos >= 1000000000u ? d.nanos - 1000000000u : d.nanos;
}
// Nanoseconds since the epoch; false outside int64.
// Before the epoch the second is counted up from its end, so that the first
// instant of the range, whose whole second lies below INT64_MIN, fits too.
inline bool to_ns(const moxen_datetime& d, std::int64_t& out) noexcept {
  std::int64_t seconds = d.seconds;
  std::int64_t nanos = plain_nanos(d);
  if (seconds < 0 && nanos > 0) {
    seconds += 1;
    nanos -= 1000000000;
  }
  std::int64_t s;
  return !__builtin_mul_overflow(seconds, std::int64_t{1000000000}, &s) && !__builtin_add_overflow(s, nanos, &out);
}
inline void put(Column& c, std::int64_t i, const moxen_datetime& d) noexcept {
  std::int64_t v = 0;
  if (c.variant == kNanos) {
    to_ns(d, v);  // checked when the rows were read
  } else {
    // Every instant a record holds fits: 262142 years of microseconds are below 2^63.
    v = d.seconds * 1000000 + plain_nanos(d) / 1000;
  }
  static_cast<std::int64_t*>(c.values)[i] = v;
}

// fill_<record>(rows, n, columns): every field of every row into its column.
#define MOXEN_ARROW_PUT_(KIND, name, doc) put(*c++, i, row.name);
#define MOXEN_ARROW_FILL_(Name, lower, doc, FIELDS)                    \
  void fill_##lower(const void* rows, std::int64_t n, Column* columns) noexcept { \
    const auto* typed = static_cast<const moxen_##lower*>(rows);       \
    for (std::int64_t i = 0; i < n; ++i) {                             \
      const moxen_##lower& row = typed[i];                             \
      Column* c = columns;                                             \
      FIELDS(MOXEN_ARROW_PUT_)                                         \
    }                                                                  \
  }
MOXEN_RECORDS(MOXEN_ARROW_FILL_)
#undef MOXEN_ARROW_FILL_
#undef MOXEN_ARROW_PUT_

#define MOXEN_ARROW_FILL_ROW_(Name, lower, doc, FIELDS) fill_##lower,
constexpr void (*kFill[])(const void*, std::int64_t, Column*) noexcept = {MOXEN_RECORDS(MOXEN_ARROW_FILL_ROW_)};
#undef MOXEN_ARROW_FILL_ROW_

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
  if (!make_schema(st->layout, out)) {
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
  const std::size_t n_fields = record.n_fields;
  TextTotals texts{n_fields, {}, {}};
  for (std::size_t c = 0; c < n_fields; ++c) {
    const bool utf8 = record.fields[c].kind == Kind::Text && st->layout.variant[c] != kLargeText;
    texts.limit[c] = utf8 ? kUtf8Bytes : kNoLimit;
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
    std::uint64_t sizes[kMostFields] = {};
    for (std::size_t c = 0; c < n_fields; ++c) {
      const Field& f = record.fields[c];
      if (f.kind == Kind::Text) sizes[c] = reinterpret_cast<const moxen_text*>(row + f.offset)->size;
    }
    if (const int over = take_row(texts, sizes); over >= 0) {
      // A text that no batch can hold as utf8: refused before anything is
      // allocated, and again on any later call. Otherwise the batch ends
      // before this row, which is not counted in its texts.
      if (i == 0) {
        set_error(st, msg::kArrowStreamTextTooLong, st->next, record.fields[over].name,
                  static_cast<std::size_t>(sizes[over]));
        return EOVERFLOW;
      }
      rows = i;
      break;
    }
    for (std::size_t c = 0; c < n_fields; ++c) {
      const Field& f = record.fields[c];
      if (f.kind == Kind::DateTime && st->layout.variant[c] == kNanos) {
        const auto& d = *reinterpret_cast<const moxen_datetime*>(row + f.offset);
        std::int64_t ns;
        if (!to_ns(d, ns)) {
          char shown[48];
          format_instant(d.seconds, d.nanos, shown);
          set_error(st, msg::kArrowStreamOutsideNanos, static_cast<std::size_t>(st->next + i), f.name, shown);
          return EOVERFLOW;
        }
      }
    }
  }

  // One block: the structs, then each column's buffers.
  std::size_t at[kMostFields][2];
  std::uint8_t large[kMostFields];
  for (std::size_t c = 0; c < n_fields; ++c) large[c] = st->layout.variant[c] == kLargeText;
  const std::size_t size = plan_block(sizeof(ArrayBlock), record.fields, large, n_fields,
                                      static_cast<std::size_t>(rows), texts.bytes, at);
  // Aligned by hand: the raw allocator promises less than kAlign.
  void* allocation =
      size != 0 && size <= PY_SSIZE_T_MAX - kAlign ? PyMem_RawMalloc(size + kAlign - 1) : nullptr;
  if (allocation == nullptr) {
    set_error(st, msg::kArrowStreamNoMemory);
    return ENOMEM;
  }
  void* memory = reinterpret_cast<void*>((reinterpret_cast<std::uintptr_t>(allocation) + kAlign - 1) & ~(kAlign - 1));
  auto* block = static_cast<ArrayBlock*>(memory);
  auto* base = static_cast<unsigned char*>(memory);
  Column columns[kMostFields];
  std::int64_t refs = 1;
  for (std::size_t c = 0; c < n_fields; ++c) {
    const Field& f = record.fields[c];
    ArrowArray& a = block->columns[c];
    a.length = rows;
    a.null_count = 0;
    a.offset = 0;
    a.n_buffers = f.kind == Kind::Text ? 3 : 2;
    a.n_children = 0;
    a.buffers = block->buffers[c];
    a.children = nullptr;
    a.dictionary = nullptr;
    a.release = release_array;
    a.private_data = block;
    ++refs;
    block->buffers[c][0] = nullptr;
    block->buffers[c][1] = base + at[c][0];
    block->buffers[c][2] = f.kind == Kind::Text ? base + at[c][1] : nullptr;
    columns[c] = Column{base + at[c][0], f.kind == Kind::Text ? reinterpret_cast<char*>(base + at[c][1]) : nullptr, 0,
                        st->layout.variant[c]};
    if (f.kind == Kind::Text) {
      if (st->layout.variant[c] == kLargeText) {
        static_cast<std::int64_t*>(columns[c].values)[0] = 0;
      } else {
        static_cast<std::int32_t*>(columns[c].values)[0] = 0;
      }
    }
    if (f.kind == Kind::Enum) {
      ArrowArray& d = block->dictionaries[c];
      d.length = f.enumeration->count;
      d.null_count = 0;
      d.offset = 0;
      d.n_buffers = 3;
      d.n_children = 0;
      d.buffers = g_dictionary_buffers[f.enumeration->class_id];
      d.children = nullptr;
      d.dictionary = nullptr;
      d.release = release_array;
      d.private_data = block;
      ++refs;
      a.dictionary = &d;
    }
    block->column_ptrs[c] = &a;
  }

  kFill[record.class_id - kFirstRecordClass](st->scratch, rows, columns);

  new (&block->holder) Holder{refs, allocation};
  block->top_buffers[0] = nullptr;
  out->length = rows;
  out->null_count = 0;
  out->offset = 0;
  out->n_buffers = 1;
  out->n_children = static_cast<std::int64_t>(n_fields);
  out->buffers = block->top_buffers;
  out->children = block->column_ptrs;
  out->dictionary = nullptr;
  out->release = release_array;
  out->private_data = block;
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
    const char* format = child->format;
    switch (f.kind) {
      case Kind::Text:
        if (std::strcmp(format, "u") == 0) {
          wanted.variant[c] = kDefault;
        } else if (std::strcmp(format, "U") == 0) {
          wanted.variant[c] = kLargeText;
        } else {
          return;
        }
        break;
      case Kind::DateTime:
        if (std::strcmp(format, "tsu:UTC") == 0) {
          wanted.variant[c] = kDefault;
        } else if (std::strcmp(format, "tsn:UTC") == 0) {
          wanted.variant[c] = kNanos;
        } else {
          return;
        }
        break;
      case Kind::Enum:
        if (std::strcmp(format, "c") != 0 || child->dictionary == nullptr || child->dictionary->format == nullptr ||
            std::strcmp(child->dictionary->format, "u") != 0) {
          return;
        }
        break;
      default:
        if (std::strcmp(format, format_of(f.kind, kDefault)) != 0) return;
    }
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
  if (schema == nullptr || !make_schema(object->layout, schema)) {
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
    fill_dictionaries();
    PyObject* type = PyType_FromSpec(&g_stream_spec);
    if (type == nullptr) return false;
    // Made once for the process, like moxen's own classes.
    g_stream_type = reinterpret_cast<PyTypeObject*>(type);
  }
  return PyModule_AddObjectRef(module, "ArrowStream", reinterpret_cast<PyObject*>(g_stream_type)) == 0;
}

void format_instant(std::int64_t seconds, std::uint32_t nanos, char (&out)[48]) noexcept {
  const std::int64_t day = core::floor_div(seconds, core::kSecondsPerDay);
  const auto second_of_day = static_cast<unsigned>(core::floor_mod(seconds, core::kSecondsPerDay));
  const core::CivilDate date = core::civil_from_days(day);
  const unsigned second = second_of_day % 60 + (nanos >= 1000000000u ? 1 : 0);
  std::snprintf(out, sizeof out, "%04d-%02u-%02uT%02u:%02u:%02u.%09uZ", static_cast<int>(date.year),
                static_cast<unsigned>(date.month), static_cast<unsigned>(date.day), second_of_day / 3600,
                second_of_day / 60 % 60, second, nanos % 1000000000u);
}

Ref to_arrow(Ref records, const Record* record, std::int64_t batch_rows, std::uint8_t unit) noexcept {
  const std::uint8_t time_variant = unit == 0 ? kDefault : kNanos;  // 'us' or 'ns'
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
  Layout layout{record, {}};
  // Bounded by variant[] too, which no record outgrows: the optimiser cannot
  // see that, and warned of a store past its end on a path never taken.
  for (std::size_t c = 0; c < record->n_fields && c < kMostFields; ++c) {
    if (record->fields[c].kind == Kind::DateTime) layout.variant[c] = time_variant;
  }
  // Nanoseconds hold the years 1677 to 2262: refuse now what a batch could not hold.
  if (time_variant == kNanos) {
    AnyRow any;
    auto* row = reinterpret_cast<unsigned char*>(&any);
    for (Py_ssize_t i = 0; i < n; ++i) {
      if (record->read(PyTuple_GET_ITEM(snapshot, i), row) != 0) return {};
      for (std::size_t c = 0; c < record->n_fields; ++c) {
        const Field& f = record->fields[c];
        if (f.kind != Kind::DateTime) continue;
        const auto& d = *reinterpret_cast<const moxen_datetime*>(row + f.offset);
        std::int64_t ns;
        if (!to_ns(d, ns)) {
          char shown[48];
          format_instant(d.seconds, d.nanos, shown);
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
