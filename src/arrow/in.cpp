// Arrow in to records: from_arrow() and iter_batches() take anything that
// offers __arrow_c_stream__ or __arrow_c_array__, bind the record's fields
// to columns by name, and make one record per row through moxen's make_*.
//
// Nothing from outside is trusted: every struct is checked for what the C
// Data Interface lets a consumer check (lengths and offsets, the buffer
// count of each format, offsets ascending and in range, view buffers and
// their sizes, dictionary indices) before a byte is read, and every value for
// what the record's field holds. A refusal names the column, the row and the
// value; the records made so far are dropped and the producer's stream and
// arrays are released. Foreign callbacks run without the interpreter lock.
// Native memory comes from Python's raw allocator, as the export's does.
#include "arrow/bridge.hpp"
#include "core/calendar.hpp"
#include "core/utf8.hpp"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>
#include <type_traits>

namespace moxen::arrow {
namespace {

// ------------------------------------------------------------- the formats

// The storage of a column, as this module reads it.
enum class Src : std::uint8_t {
  I8, U8, I16, U16, I32, U32, I64, U64,  // integers, in this order
  F32, F64,
  Utf8, LargeUtf8, View,
  Timestamp,
  Other,
};
constexpr bool is_int(Src s) { return s <= Src::U64; }
constexpr bool is_text(Src s) { return s == Src::Utf8 || s == Src::LargeUtf8 || s == Src::View; }

Src parse_format(const char* f) {
  if (f == nullptr) return Src::Other;
  if (f[0] != '\0' && f[1] == '\0') {
    switch (f[0]) {
      case 'c': return Src::I8;
      case 'C': return Src::U8;
      case 's': return Src::I16;
      case 'S': return Src::U16;
      case 'i': return Src::I32;
      case 'I': return Src::U32;
      case 'l': return Src::I64;
      case 'L': return Src::U64;
      case 'f': return Src::F32;
      case 'g': return Src::F64;
      case 'u': return Src::Utf8;
      case 'U': return Src::LargeUtf8;
      default: return Src::Other;
    }
  }
  if (std::strcmp(f, "vu") == 0) return Src::View;
  if (f[0] == 't' && f[1] == 's' && f[2] != '\0' && std::strchr("smun", f[2]) != nullptr && f[3] == ':') {
    return Src::Timestamp;
  }
  return Src::Other;
}

constexpr const char* unit_name(char unit) {
  return unit == 's' ? "s" : unit == 'm' ? "ms" : unit == 'u' ? "us" : "ns";
}

// A column's type as pyarrow names it, for messages. `depth` bounds the
// walk down dictionaries, which a malformed schema may make circular.
void describe(const ArrowSchema* s, char* out, std::size_t size, int depth = 0) {
  static constexpr struct {
    const char* format;
    const char* name;
  } kNames[] = {{"n", "null"},         {"b", "bool"},          {"c", "int8"},           {"C", "uint8"},
                {"s", "int16"},        {"S", "uint16"},        {"i", "int32"},          {"I", "uint32"},
                {"l", "int64"},        {"L", "uint64"},        {"e", "halffloat"},      {"f", "float"},
                {"g", "double"},       {"u", "string"},        {"U", "large_string"},   {"vu", "string_view"},
                {"z", "binary"},       {"Z", "large_binary"},  {"vz", "binary_view"},   {"tdD", "date32[day]"},
                {"tdm", "date64[ms]"}, {"+s", "struct"},       {"+l", "list"},          {"+L", "large_list"}};
  const char* format = s->format != nullptr ? s->format : "";
  if (s->dictionary != nullptr) {
    if (depth > 1) {
      std::snprintf(out, size, "dictionary<...>");
      return;
    }
    char values[96], indices[32];
    describe(s->dictionary, values, sizeof values, depth + 1);
    ArrowSchema index = *s;
    index.dictionary = nullptr;
    describe(&index, indices, sizeof indices);
    std::snprintf(out, size, "dictionary<values=%s, indices=%s>", values, indices);
    return;
  }
  if (parse_format(format) == Src::Timestamp) {
    if (format[4] == '\0') {
      std::snprintf(out, size, "timestamp[%s]", unit_name(format[2]));
    } else {
      std::snprintf(out, size, "timestamp[%s, tz=%.40s]", unit_name(format[2]), format + 4);
    }
    return;
  }
  for (const auto& n : kNames) {
    if (std::strcmp(format, n.format) == 0) {
      std::snprintf(out, size, "%s", n.name);
      return;
    }
  }
  std::snprintf(out, size, msg::kArrowUnnamedFormat, format);
}

// "a text field", "an int64 field", ...
const char* kind_name(Kind kind) {
  switch (kind) {
    case Kind::Text: return "a text";
    case Kind::Float64: return "a float64";
    case Kind::Int64: return "an int64";
    case Kind::Int32: return "an int32";
    case Kind::DateTime: return "a date-time";
    case Kind::Enum: return "an enumeration";
  }
  return "";
}

const char* accepted(Kind kind) {
  switch (kind) {
    case Kind::Text: return "string, large_string, string_view or a dictionary of them";
    case Kind::Float64: return "double, float, or integers that a double holds exactly";
    case Kind::Int64:
    case Kind::Int32: return "integers";
    case Kind::DateTime: return "timestamp with time zone UTC";
    case Kind::Enum: return "a dictionary of member names, member names as strings, or member values as integers";
  }
  return "";
}

// -------------------------------------------------------------- binding

struct Binding {
  const Field* field;
  std::int64_t child;   // index among the schema's children
  Src src;              // the column's storage (for a dictionary, its indices)
  Src values;           // a dictionary's values, Src::Other when not one
  char unit;            // a timestamp's unit: s, m, u or n
};

struct Reader {
  const Record* record;
  ArrowArrayStream stream;  // release NULL when none or released
  ArrowSchema schema;       // release NULL when none or released
  ArrowArray single;        // the one batch of __arrow_c_array__, until read
  bool single_pending;
  Binding bindings[kMostFields];
  std::int64_t rows_done;   // rows of the batches before the current one
  AnyRow* chunk;            // rows being made
};

constexpr std::int64_t kChunkRows = 1024;

void raise(PyObject* type, const char* format, ...) __attribute__((format(printf, 2, 3)));
void raise(PyObject* type, const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  PyObject* message = PyUnicode_DecodeUTF8(text, static_cast<Py_ssize_t>(std::strlen(text)), "replace");
  if (message != nullptr) {
    PyErr_SetObject(type, message);
    Py_DECREF(message);
  }
}

// Binds every field of the record to a column of `schema`, checking the
// column's type; false with TypeError or ValueError.
bool bind(Reader& r) {
  const ArrowSchema& s = r.schema;
  if (s.format == nullptr || std::strcmp(s.format, "+s") != 0) {
    char shown[128];
    describe(&s, shown, sizeof shown);
    raise(PyExc_TypeError, msg::kArrowNotStruct, shown);
    return false;
  }
  if (s.n_children < 0 || (s.n_children > 0 && s.children == nullptr)) {
    raise(PyExc_ValueError, msg::kArrowSchemaChildren, s.n_children);
    return false;
  }
  const Record& record = *r.record;
  char missing[512];
  std::size_t at = 0;
  missing[0] = '\0';
  for (std::size_t c = 0; c < record.n_fields; ++c) {
    const Field& f = record.fields[c];
    Binding& b = r.bindings[c];
    b = Binding{&f, -1, Src::Other, Src::Other, 0};
    std::int64_t named = 0;  // columns of the field's name
    for (std::int64_t k = 0; k < s.n_children; ++k) {
      const ArrowSchema* child = s.children[k];
      if (child == nullptr) {
        raise(PyExc_ValueError, msg::kArrowSchemaNullChild, k);
        return false;
      }
      if (child->name != nullptr && std::strcmp(child->name, f.name) == 0) {
        if (named++ == 0) b.child = k;
      }
    }
    if (named > 1) {
      raise(PyExc_ValueError, msg::kArrowDuplicateColumn, named, f.name, record.name, f.name);
      return false;
    }
    if (b.child < 0) {
      at += static_cast<std::size_t>(
          std::snprintf(missing + at, sizeof missing - at, at == 0 ? msg::kArrowMissingFirst : msg::kArrowMissingNext,
                        f.name));
      if (at >= sizeof missing) at = sizeof missing - 1;
    }
  }
  if (at > 0) {
    raise(PyExc_ValueError, msg::kArrowMissingColumns, record.name, missing);
    return false;
  }
  for (std::size_t c = 0; c < record.n_fields; ++c) {
    Binding& b = r.bindings[c];
    const Field& f = *b.field;
    const ArrowSchema* child = s.children[b.child];
    b.src = parse_format(child->format);
    if (child->dictionary != nullptr) {
      b.values = parse_format(child->dictionary->format);
      if (!is_int(b.src) || child->dictionary->dictionary != nullptr) b.values = Src::Other;
    }
    bool ok = false;
    if (child->dictionary != nullptr) {
      ok = (f.kind == Kind::Text || f.kind == Kind::Enum) && is_text(b.values);
    } else {
      switch (f.kind) {
        case Kind::Text: ok = is_text(b.src); break;
        case Kind::Float64: ok = b.src == Src::F64 || b.src == Src::F32 || is_int(b.src); break;
        case Kind::Int64:
        case Kind::Int32: ok = is_int(b.src); break;
        case Kind::Enum: ok = is_int(b.src) || is_text(b.src); break;
        case Kind::DateTime: {
          if (b.src != Src::Timestamp) break;
          const char* zone = child->format + 4;
          b.unit = child->format[2];
          char shown[128];
          describe(child, shown, sizeof shown);
          if (zone[0] == '\0') {
            raise(PyExc_ValueError, msg::kArrowNoTimeZone, f.name, shown, unit_name(b.unit));
            return false;
          }
          if (!is_utc_zone(zone)) {
            raise(PyExc_ValueError, msg::kArrowNotUtcColumn, f.name, shown, unit_name(b.unit));
            return false;
          }
          ok = true;
          break;
        }
      }
    }
    if (!ok) {
      char shown[160];
      describe(child, shown, sizeof shown);
      raise(PyExc_TypeError, msg::kArrowColumnType, f.name, shown, kind_name(f.kind), r.record->name, f.name,
            accepted(f.kind));
      return false;
    }
  }
  return true;
}

// ------------------------------------------------------ checking arrays

// The buffers a column needs, by storage; a string view needs at least 3.
std::int64_t buffers_of(Src s) {
  switch (s) {
    case Src::Utf8:
    case Src::LargeUtf8: return 3;
    case Src::View: return 3;
    default: return 2;
  }
}
inline bool bit(const void* bitmap, std::int64_t i) {
  return (static_cast<const std::uint8_t*>(bitmap)[i >> 3] >> (i & 7)) & 1;
}

// A column as checked: its storage and where row 0 of the batch lies.
struct Column {
  const ArrowArray* array;
  std::int64_t base;           // element index of the batch's row 0 in this array's buffers
  const void* validity;        // NULL when there are no nulls
  const void* values;          // buffers[1]
  const char* data;            // buffers[2] of utf8 and large utf8
  std::int64_t n_variadic;     // string view: data buffers
  const std::int64_t* variadic_sizes;
};

// Checks `a` as a column of storage `src` whose elements [need_from,
// need_to) are read (before its own offset), and fills `out`. `what` names
// it in messages.
bool check_array(const ArrowArray* a, Src src, std::int64_t need_from, std::int64_t need_to, const char* column,
                 const char* what, Column& out) {
#define MALFORMED(...)                                                                     \
  do {                                                                                     \
    char detail_[256];                                                                     \
    std::snprintf(detail_, sizeof detail_, __VA_ARGS__);                                   \
    raise(PyExc_ValueError, msg::kArrowMalformed, column, what, detail_);                  \
    return false;                                                                          \
  } while (0)
  if (a == nullptr) MALFORMED(msg::kArrowMalformedNull);
  if (a->release == nullptr) MALFORMED(msg::kArrowMalformedReleased);
  std::int64_t end;
  if (a->length < 0) MALFORMED(msg::kArrowMalformedLength, a->length);
  if (a->offset < 0) MALFORMED(msg::kArrowMalformedOffset, a->offset);
  if (__builtin_add_overflow(a->offset, a->length, &end)) MALFORMED(msg::kArrowMalformedEndOverflows);
  if (a->length < need_to) MALFORMED(msg::kArrowMalformedShort, a->length, need_to);
  if (a->null_count < -1) MALFORMED(msg::kArrowMalformedNullCount, a->null_count);
  if (a->null_count > a->length) MALFORMED(msg::kArrowMalformedNullsExceed, a->null_count, a->length);
  const std::int64_t n_buffers = buffers_of(src);
  if (src == Src::View ? a->n_buffers < n_buffers : a->n_buffers != n_buffers) {
    MALFORMED(msg::kArrowMalformedBuffers, a->n_buffers, src == Src::View ? msg::kArrowMalformedAtLeast : "",
              n_buffers);
  }
  if (a->buffers == nullptr) MALFORMED(msg::kArrowMalformedNoBuffers);
  if (a->n_children != 0) MALFORMED(msg::kArrowMalformedChildren, a->n_children);
  if (a->null_count > 0 && a->buffers[0] == nullptr) MALFORMED(msg::kArrowMalformedNoValidity, a->null_count);
  out.array = a;
  out.base = a->offset + need_from;
  out.validity = a->null_count != 0 ? a->buffers[0] : nullptr;
  out.values = a->buffers[1];
  out.data = nullptr;
  out.n_variadic = 0;
  out.variadic_sizes = nullptr;
  const std::int64_t rows = need_to - need_from;
  if (rows == 0) return true;
  if (out.values == nullptr) MALFORMED(msg::kArrowMalformedNoValues);
  const std::int64_t first = a->offset + need_from, last = a->offset + need_to;  // elements [first, last)
  if (src == Src::Utf8 || src == Src::LargeUtf8) {
    out.data = static_cast<const char*>(a->buffers[2]);
    std::int64_t previous = -1;
    for (std::int64_t j = first; j <= last; ++j) {
      const std::int64_t o = src == Src::Utf8 ? static_cast<const std::int32_t*>(out.values)[j]
                                              : static_cast<const std::int64_t*>(out.values)[j];
      if (o < 0) MALFORMED(msg::kArrowMalformedNegativeOffset, o, j);
      if (o < previous) MALFORMED(msg::kArrowMalformedDescending, j, o, previous);
      previous = o;
    }
    if (previous > 0 && out.data == nullptr) MALFORMED(msg::kArrowMalformedNoData);
  } else if (src == Src::View) {
    out.n_variadic = a->n_buffers - 3;
    out.variadic_sizes = static_cast<const std::int64_t*>(a->buffers[a->n_buffers - 1]);
    if (out.n_variadic > 0 && out.variadic_sizes == nullptr) MALFORMED(msg::kArrowMalformedNoSizes);
    for (std::int64_t k = 0; k < out.n_variadic; ++k) {
      if (out.variadic_sizes[k] < 0) MALFORMED(msg::kArrowMalformedDataSize, k, out.variadic_sizes[k]);
      if (out.variadic_sizes[k] > 0 && a->buffers[2 + k] == nullptr) MALFORMED(msg::kArrowMalformedNullData, k);
    }
  }
  return true;
#undef MALFORMED
}

// The first row in [from, to) whose validity bit is clear, or -1.
std::int64_t first_null(const Column& c, std::int64_t from, std::int64_t to) {
  if (c.validity == nullptr) return -1;
  for (std::int64_t i = from; i < to; ++i) {
    if (!bit(c.validity, c.base + i)) return i;
  }
  return -1;
}

// The text of element `j` of a text column; false when a view points
// outside its buffers (the message is then set).
inline bool text_at(const Column& c, Src src, std::int64_t j, moxen_text& out) {
  switch (src) {
    case Src::Utf8: {
      const auto* o = static_cast<const std::int32_t*>(c.values);
      out.data = c.data + o[j];
      out.size = static_cast<std::size_t>(o[j + 1] - o[j]);
      return true;
    }
    case Src::LargeUtf8: {
      const auto* o = static_cast<const std::int64_t*>(c.values);
      out.data = c.data + o[j];
      out.size = static_cast<std::size_t>(o[j + 1] - o[j]);
      return true;
    }
    default: {
      const auto* view = static_cast<const unsigned char*>(c.values) + 16 * j;
      std::int32_t size;
      std::memcpy(&size, view, 4);
      if (size < 0) return false;
      out.size = static_cast<std::size_t>(size);
      if (size <= 12) {
        out.data = reinterpret_cast<const char*>(view + 4);
        return true;
      }
      std::int32_t index, offset;
      std::memcpy(&index, view + 8, 4);
      std::memcpy(&offset, view + 12, 4);
      if (index < 0 || index >= c.n_variadic || offset < 0 ||
          static_cast<std::int64_t>(offset) + size > c.variadic_sizes[index]) {
        return false;
      }
      out.data = static_cast<const char*>(c.array->buffers[2 + index]) + offset;
      return true;
    }
  }
}

// f(std::type_identity<T>{}) for the C type T of integer storage `src`.
template <class F>
inline bool with_int_type(Src src, F&& f) {
  switch (src) {
    case Src::I8: return f(std::type_identity<std::int8_t>{});
    case Src::U8: return f(std::type_identity<std::uint8_t>{});
    case Src::I16: return f(std::type_identity<std::int16_t>{});
    case Src::U16: return f(std::type_identity<std::uint16_t>{});
    case Src::I32: return f(std::type_identity<std::int32_t>{});
    case Src::U32: return f(std::type_identity<std::uint32_t>{});
    case Src::I64: return f(std::type_identity<std::int64_t>{});
    default: return f(std::type_identity<std::uint64_t>{});
  }
}

// Reads an integer of storage `src` at element j as int64; `big` when it is
// a uint64 above INT64_MAX (then the result holds its low bits).
inline std::int64_t int_at(Src src, const void* values, std::int64_t j, bool& big) {
  std::int64_t v = 0;
  with_int_type(src, [&](auto type) {
    using T = typename decltype(type)::type;
    const T raw = static_cast<const T*>(values)[j];
    if constexpr (std::is_same_v<T, std::uint64_t>) {
      big = raw > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    } else {
      big = false;
    }
    v = static_cast<std::int64_t>(raw);
    return true;
  });
  return v;
}

// A text value in a message shows its first kShownBytes bytes: as a str
// when the whole text is UTF-8, cut back to a character's start, otherwise
// as bytes. Python's repr takes at most 4 characters a byte (\x00), so the
// shown value, its quotes and the "..." that follows a cut fit kShownSize.
constexpr std::size_t kShownBytes = 64;
constexpr std::size_t kShownSize = 4 * kShownBytes + 3 + 3 + 1;

struct Cut {
  std::size_t size;  // the bytes shown
  bool utf8;         // the whole text is UTF-8
  bool cut;          // the text is longer than what is shown
};

Cut cut_for_showing(const moxen_text& t) {
  const bool utf8 = core::is_utf8(std::string_view(t.data, t.size));
  std::size_t n = t.size > kShownBytes ? kShownBytes : t.size;
  // In UTF-8 a character starts at any byte that is not 10xxxxxx.
  if (utf8 && n < t.size) {
    while (n > 0 && (static_cast<unsigned char>(t.data[n]) & 0xC0) == 0x80) --n;
  }
  return Cut{n, utf8, n < t.size};
}

// A value of text as Python shows it, for messages: repr of the str, or of
// the bytes when they are not UTF-8; long ones cut, then "...".
void show_text(const moxen_text& t, char (&out)[kShownSize]) {
  const Cut cut = cut_for_showing(t);
  PyObject* value = cut.utf8 ? PyUnicode_DecodeUTF8(t.data, static_cast<Py_ssize_t>(cut.size), nullptr)
                             : PyBytes_FromStringAndSize(t.data, static_cast<Py_ssize_t>(cut.size));
  PyObject* shown = value != nullptr ? PyObject_Repr(value) : nullptr;
  const char* utf8 = shown != nullptr ? PyUnicode_AsUTF8(shown) : nullptr;
  std::snprintf(out, sizeof out, "%s%s", utf8 != nullptr ? utf8 : "?", cut.cut ? "..." : "");
  PyErr_Clear();
  Py_XDECREF(shown);
  Py_XDECREF(value);
}

// ----------------------------------------------------- decoding a column

struct Batch {
  const ArrowArray* array;  // the struct array
  Column columns[kMostFields];
  Column dictionaries[kMostFields];
  // Enumeration from a dictionary: member value per dictionary entry, -1
  // when the entry is no member, -2 when it is null.
  std::int8_t* enum_of_entry[kMostFields];
};

#define REFUSE(row, ...)                                                                         \
  do {                                                                                           \
    char detail_[384];                                                                           \
    std::snprintf(detail_, sizeof detail_, __VA_ARGS__);                                         \
    raise(PyExc_ValueError, msg::kArrowRefused, f.name, rows_done + (row), detail_);             \
    return false;                                                                                \
  } while (0)

template <class T>
inline T& field_of(AnyRow* rows, std::size_t struct_size, std::int64_t i, std::size_t offset) {
  return *reinterpret_cast<T*>(reinterpret_cast<unsigned char*>(rows) + static_cast<std::size_t>(i) * struct_size +
                               offset);
}

// The member value of a text, or -1.
int member_of(const Enum& e, const moxen_text& t) {
  for (int m = 0; m < e.count; ++m) {
    if (std::strlen(e.members[m]) == t.size && std::memcmp(e.members[m], t.data, t.size) == 0) return m;
  }
  return -1;
}

// Fills field `c` of rows [from, to) of the batch into `rows` (row i of the
// batch at rows[i - from]); false with ValueError naming column, row, value.
bool decode(const Reader& r, Batch& b, std::size_t c, std::int64_t from, std::int64_t to, AnyRow* rows) {
  const Binding& bind = r.bindings[c];
  const Field& f = *bind.field;
  const Column& col = b.columns[c];
  const std::size_t size = r.record->struct_size;
  const std::int64_t rows_done = r.rows_done;
  const std::int64_t null_row = first_null(col, from, to);
  if (null_row >= 0) REFUSE(null_row, msg::kArrowRefusedNull, r.record->name);
  bool big = false;

  if (b.columns[c].array->dictionary != nullptr && bind.values != Src::Other) {
    const Column& dict = b.dictionaries[c];
    const std::int64_t entries = dict.array->length - (dict.base - dict.array->offset);
    // One loop per index type: the type is read once, not per row.
    return with_int_type(bind.src, [&](auto type) {
      using Index = typename decltype(type)::type;
      const Index* indices = static_cast<const Index*>(col.values) + col.base;
      for (std::int64_t i = from; i < to; ++i) {
        const auto index = static_cast<std::int64_t>(indices[i]);
        // A negative index, or a uint64 one above INT64_MAX, is as large as an unsigned value.
        if (static_cast<std::uint64_t>(index) >= static_cast<std::uint64_t>(entries)) {
          if constexpr (std::is_same_v<Index, std::uint64_t>) {
            REFUSE(i, msg::kArrowRefusedIndexUnsigned, indices[i], entries);
          }
          REFUSE(i, msg::kArrowRefusedIndex, index, entries);
        }
        if (f.kind == Kind::Enum) {
          const int m = b.enum_of_entry[c][index];
          if (m < 0) {
            moxen_text t{};
            if (m == -2) REFUSE(i, msg::kArrowRefusedNull, r.record->name);
            text_at(dict, bind.values, dict.base + index, t);
            char shown[kShownSize];
            show_text(t, shown);
            REFUSE(i, msg::kArrowRefusedNotMember, shown, f.enumeration->name);
          }
          field_of<std::uint8_t>(rows, size, i - from, f.offset) = static_cast<std::uint8_t>(m);
        } else {
          if (dict.validity != nullptr && !bit(dict.validity, dict.base + index)) {
            REFUSE(i, msg::kArrowRefusedNull, r.record->name);
          }
          moxen_text& t = field_of<moxen_text>(rows, size, i - from, f.offset);
          if (!text_at(dict, bind.values, dict.base + index, t)) {
            REFUSE(i, msg::kArrowRefusedEntryOutside, index);
          }
        }
      }
      return true;
    });
  }

  switch (f.kind) {
    case Kind::Text:
      for (std::int64_t i = from; i < to; ++i) {
        if (!text_at(col, bind.src, col.base + i, field_of<moxen_text>(rows, size, i - from, f.offset))) {
          REFUSE(i, msg::kArrowRefusedViewOutside);
        }
      }
      return true;
    case Kind::Float64:
      if (bind.src == Src::F64) {
        const auto* v = static_cast<const double*>(col.values) + col.base;
#pragma GCC unroll 4
        for (std::int64_t i = from; i < to; ++i) field_of<double>(rows, size, i - from, f.offset) = v[i];
      } else if (bind.src == Src::F32) {
        const auto* v = static_cast<const float*>(col.values) + col.base;
        for (std::int64_t i = from; i < to; ++i) field_of<double>(rows, size, i - from, f.offset) = v[i];
      } else {
        for (std::int64_t i = from; i < to; ++i) {
          const std::int64_t v = int_at(bind.src, col.values, col.base + i, big);
          double d;
          bool exact;
          if (big) {
            const auto u = static_cast<std::uint64_t>(v);
            d = static_cast<double>(u);
            exact = d < 18446744073709551616.0 && static_cast<std::uint64_t>(d) == u;
            if (!exact) REFUSE(i, msg::kArrowRefusedInexactUnsigned, u);
          } else {
            d = static_cast<double>(v);
            exact = d < 9223372036854775808.0 && static_cast<std::int64_t>(d) == v;
            if (!exact) REFUSE(i, msg::kArrowRefusedInexact, v);
          }
          field_of<double>(rows, size, i - from, f.offset) = d;
        }
      }
      return true;
    case Kind::Int64:
      if (bind.src == Src::I64) {
        const auto* v = static_cast<const std::int64_t*>(col.values) + col.base;
        for (std::int64_t i = from; i < to; ++i) field_of<std::int64_t>(rows, size, i - from, f.offset) = v[i];
        return true;
      }
      for (std::int64_t i = from; i < to; ++i) {
        const std::int64_t v = int_at(bind.src, col.values, col.base + i, big);
        if (big) REFUSE(i, msg::kArrowRefusedInt64Unsigned, static_cast<std::uint64_t>(v));
        field_of<std::int64_t>(rows, size, i - from, f.offset) = v;
      }
      return true;
    case Kind::Int32:
      for (std::int64_t i = from; i < to; ++i) {
        const std::int64_t v = int_at(bind.src, col.values, col.base + i, big);
        if (big) REFUSE(i, msg::kArrowRefusedInt32Unsigned, static_cast<std::uint64_t>(v));
        if (v < INT32_MIN || v > INT32_MAX) REFUSE(i, msg::kArrowRefusedInt32, v);
        field_of<std::int32_t>(rows, size, i - from, f.offset) = static_cast<std::int32_t>(v);
      }
      return true;
    case Kind::Enum:
      if (is_text(bind.src)) {
        for (std::int64_t i = from; i < to; ++i) {
          moxen_text t;
          if (!text_at(col, bind.src, col.base + i, t)) {
            REFUSE(i, msg::kArrowRefusedViewOutside);
          }
          const int m = member_of(*f.enumeration, t);
          if (m < 0) {
            char shown[kShownSize];
            show_text(t, shown);
            REFUSE(i, msg::kArrowRefusedNotMember, shown, f.enumeration->name);
          }
          field_of<std::uint8_t>(rows, size, i - from, f.offset) = static_cast<std::uint8_t>(m);
        }
        return true;
      }
      for (std::int64_t i = from; i < to; ++i) {
        const std::int64_t v = int_at(bind.src, col.values, col.base + i, big);
        if (big || v < 0 || v >= f.enumeration->count) {
          if (big) {
            REFUSE(i, msg::kArrowRefusedEnumUnsigned, static_cast<std::uint64_t>(v), f.enumeration->name,
                   f.enumeration->count - 1);
          }
          REFUSE(i, msg::kArrowRefusedEnum, v, f.enumeration->name, f.enumeration->count - 1);
        }
        field_of<std::uint8_t>(rows, size, i - from, f.offset) = static_cast<std::uint8_t>(v);
      }
      return true;
    case Kind::DateTime: {
      // The unit's divisor is a constant in each loop: a division by a
      // variable costs more than the rest of the row.
      const auto* v = static_cast<const std::int64_t*>(col.values) + col.base;
      const auto times = [&](auto per_second_constant) {
        constexpr std::int64_t per_second = decltype(per_second_constant)::value;
        if constexpr (per_second == 1000000000) {
          // Every int64 of nanoseconds is inside the years moxen holds.
          for (std::int64_t i = from; i < to; ++i) {
            moxen_datetime& d = field_of<moxen_datetime>(rows, size, i - from, f.offset);
            d.seconds = core::floor_div(v[i], per_second);
            d.nanos = static_cast<std::uint32_t>(core::floor_mod(v[i], per_second));
          }
        } else {
          // Counted from the first instant moxen holds, a value in range is
          // one unsigned number below the range's width: one comparison
          // checks both ends, and the division needs no floor correction.
          constexpr std::int64_t first = MOXEN_DATETIME_MIN_SECONDS * per_second;
          constexpr std::uint64_t width =
              static_cast<std::uint64_t>(MOXEN_DATETIME_MAX_SECONDS - MOXEN_DATETIME_MIN_SECONDS + 1) * per_second;
          for (std::int64_t i = from; i < to; ++i) {
            const std::int64_t t = v[i];
            const std::uint64_t since_first = static_cast<std::uint64_t>(t) - static_cast<std::uint64_t>(first);
            if (since_first >= width) REFUSE(i, msg::kArrowRefusedYears, t, unit_name(bind.unit));
            moxen_datetime& d = field_of<moxen_datetime>(rows, size, i - from, f.offset);
            d.seconds = static_cast<std::int64_t>(since_first / per_second) + MOXEN_DATETIME_MIN_SECONDS;
            d.nanos = static_cast<std::uint32_t>(since_first % per_second * (1000000000 / per_second));
          }
        }
        return true;
      };
      switch (bind.unit) {
        case 's': return times(std::integral_constant<std::int64_t, 1>{});
        case 'm': return times(std::integral_constant<std::int64_t, 1000>{});
        case 'u': return times(std::integral_constant<std::int64_t, 1000000>{});
        default: return times(std::integral_constant<std::int64_t, 1000000000>{});
      }
    }
  }
  return true;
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
  char shown[kShownSize];
  const auto* base = reinterpret_cast<const unsigned char*>(row) + field->offset;
  if (field->kind == Kind::Text) {
    show_text(*reinterpret_cast<const moxen_text*>(base), shown);
  } else if (field->kind == Kind::DateTime) {
    char instant[48];
    const auto& d = *reinterpret_cast<const moxen_datetime*>(base);
    format_instant(d.seconds, d.nanos, instant);
    std::snprintf(shown, sizeof shown, "%s", instant);
  } else {
    std::snprintf(shown, sizeof shown, msg::kArrowRefusedMadeValue);
  }
  raise(PyExc_ValueError, msg::kArrowRefusedMade, field->name, at, shown, rest);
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
  raise(PyExc_RuntimeError, msg::kArrowStreamFailed, doing, message != nullptr ? message : std::strerror(status),
        status);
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
  if (!bind(r)) return close_reader(r), false;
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
  if (array.length < 0 || array.offset < 0 || array.n_children != r.schema.n_children ||
      (array.n_children > 0 && array.children == nullptr) || array.n_buffers != 1 || array.buffers == nullptr ||
      array.null_count < -1) {
    raise(PyExc_ValueError, msg::kArrowMalformedBatch, array.length, array.offset, array.n_buffers, array.n_children,
          r.schema.n_children);
    return nullptr;
  }
  std::int64_t rows_end;
  if (__builtin_add_overflow(array.offset, array.length, &rows_end)) {
    raise(PyExc_ValueError, msg::kArrowBatchEndOverflows);
    return nullptr;
  }
  const std::int64_t n = array.length;
  if (array.null_count != 0 && array.buffers[0] != nullptr) {
    for (std::int64_t i = 0; i < n; ++i) {
      if (!bit(array.buffers[0], array.offset + i)) {
        raise(PyExc_ValueError, msg::kArrowNullRow, r.rows_done + i, record.name);
        return nullptr;
      }
    }
  }
  Batch b{};
  bool ok = true;
  for (std::size_t c = 0; ok && c < record.n_fields; ++c) {
    const Binding& bind = r.bindings[c];
    const ArrowSchema* schema = r.schema.children[bind.child];
    const ArrowArray* child = array.children[bind.child];
    // Row i of the batch is element offset + i of every child.
    ok = check_array(child, bind.src, array.offset, rows_end,
                     bind.field->name, "", b.columns[c]);
    if (!ok) break;
    if (schema->dictionary != nullptr && bind.values != Src::Other) {
      if (child->dictionary == nullptr) {
        raise(PyExc_ValueError, msg::kArrowNoDictionary, bind.field->name);
        ok = false;
        break;
      }
      const ArrowArray* dict = child->dictionary;
      ok = check_array(dict, bind.values, 0, dict->length < 0 ? 0 : dict->length, bind.field->name,
                       msg::kArrowMalformedOfDictionary, b.dictionaries[c]);
      if (ok && bind.field->kind == Kind::Enum) {
        const std::int64_t entries = dict->length;
        b.enum_of_entry[c] =
            static_cast<std::int8_t*>(PyMem_RawMalloc(static_cast<std::size_t>(entries > 0 ? entries : 1)));
        if (b.enum_of_entry[c] == nullptr) {
          PyErr_NoMemory();
          ok = false;
          break;
        }
        const Column& dc = b.dictionaries[c];
        for (std::int64_t e = 0; e < entries; ++e) {
          moxen_text t;
          if (dc.validity != nullptr && !bit(dc.validity, dc.base + e)) {
            b.enum_of_entry[c][e] = -2;
          } else if (!text_at(dc, bind.values, dc.base + e, t)) {
            raise(PyExc_ValueError, msg::kArrowEntryOutside, bind.field->name, e);
            ok = false;
            break;
          } else {
            b.enum_of_entry[c][e] = static_cast<std::int8_t>(member_of(*bind.field->enumeration, t));
          }
        }
      }
    }
  }
  // Each column's base already counts the batch's offset: rows are [0, n).
  // The list is made at its full length and its items set as the records
  // are made. Until then they are NULL, which no Python code may see: a
  // signal handler between chunks, or a collector callback, could reach the
  // list through gc.get_objects(), so the collector does not know it yet.
  PyObject* list = ok ? PyList_New(static_cast<Py_ssize_t>(n)) : nullptr;
  ok = list != nullptr;
  if (ok) PyObject_GC_UnTrack(list);
  for (std::int64_t from = 0; ok && from < n; from += kChunkRows) {
    const std::int64_t to = n - from < kChunkRows ? n : from + kChunkRows;
    // Ctrl-C stops a long conversion between chunks.
    if (from > 0 && PyErr_CheckSignals() < 0) ok = false;
    for (std::size_t c = 0; ok && c < record.n_fields; ++c) ok = decode(r, b, c, from, to, r.chunk);
    for (std::int64_t i = from; ok && i < to; ++i) {
      const AnyRow* row = reinterpret_cast<const AnyRow*>(reinterpret_cast<const unsigned char*>(r.chunk) +
                                                          static_cast<std::size_t>(i - from) * record.struct_size);
      PyObject* made = record.make(row);
      if (made == nullptr) {
        refuse_made(r, row, r.rows_done + i);
        ok = false;
        break;
      }
      PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), made);
    }
  }
  for (std::size_t c = 0; c < record.n_fields; ++c) PyMem_RawFree(b.enum_of_entry[c]);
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

const Record* record_argument(PyObject* cls, const char* function) {
  const Record* record = record_of_type(cls);
  if (record == nullptr) {
    PyErr_Format(PyExc_TypeError, msg::kArrowRecordClass, function, cls);
  }
  return record;
}

// ------------------------------------------------------ the batch iterator

struct BatchIterator {
  PyObject_HEAD
  Reader reader;
  bool open;
  bool busy;  // a __next__ is running (it lets go of the lock in foreign calls)
};

PyTypeObject* g_iterator_type = nullptr;

PyObject* iterator_next(PyObject* self) {
  auto* it = reinterpret_cast<BatchIterator*>(self);
  if (!it->open) return nullptr;
  if (it->busy) {
    PyErr_SetString(PyExc_RuntimeError, msg::kArrowIteratorBusy);
    return nullptr;
  }
  it->busy = true;
  PyObject* result = nullptr;
  for (;;) {
    ArrowArray array;
    const int got = next_array(it->reader, array);
    if (got <= 0) break;
    PyObject* list = convert(it->reader, array);
    release_array(array);
    if (list == nullptr) break;
    if (PyList_GET_SIZE(list) == 0) {
      Py_DECREF(list);
      continue;
    }
    result = list;
    break;
  }
  if (result == nullptr) {
    // The end, or a refusal: either way the producer's stream goes now.
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    close_reader(it->reader);
    it->open = false;
    PyErr_Restore(type, value, traceback);
  }
  it->busy = false;
  return result;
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

bool parse_data_and_class(PyObject* args, PyObject* kwargs, const char* format, PyObject** data,
                          const Record** record, const char* function) {
  static const char* keywords[] = {"data", "record_class", nullptr};
  PyObject* cls = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, format, const_cast<char**>(keywords), data, &cls)) return false;
  *record = record_argument(cls, function);
  return *record != nullptr;
}

}  // namespace

PyObject* from_arrow(PyObject*, PyObject* args, PyObject* kwargs) {
  PyObject* data;
  const Record* record;
  if (!parse_data_and_class(args, kwargs, "OO:from_arrow", &data, &record, "from_arrow")) return nullptr;
  Reader r;
  if (!open_reader(r, data, record, "from_arrow")) return nullptr;
  // Each batch's records in a list of their own, joined at the end.
  PyObject* batches = PyList_New(0);
  bool ok = batches != nullptr;
  while (ok) {
    ArrowArray array;
    const int got = next_array(r, array);
    if (got < 0) ok = false;
    if (got <= 0) break;
    PyObject* batch = convert(r, array);
    release_array(array);
    ok = batch != nullptr && PyList_Append(batches, batch) == 0;
    Py_XDECREF(batch);
  }
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  close_reader(r);
  PyErr_Restore(type, value, traceback);
  PyObject* list = ok ? joined(batches) : nullptr;
  Py_XDECREF(batches);
  return list;
}

PyObject* iter_batches(PyObject*, PyObject* args, PyObject* kwargs) {
  PyObject* data;
  const Record* record;
  if (!parse_data_and_class(args, kwargs, "OO:iter_batches", &data, &record, "iter_batches")) return nullptr;
  auto* it = PyObject_New(BatchIterator, g_iterator_type);
  if (it == nullptr) return nullptr;
  it->open = false;
  it->busy = false;
  if (!open_reader(it->reader, data, record, "iter_batches")) {
    Py_DECREF(it);
    return nullptr;
  }
  it->open = true;
  return reinterpret_cast<PyObject*>(it);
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
