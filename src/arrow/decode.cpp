// The import's checks and decoding (decode.hpp): the schema bound to a
// record's fields, each batch checked, and each field kind's column decoded
// into rows by a decoder of its own. Nothing here raises: a check fills a
// Refusal and returns false, and the callers return it on.
#include "arrow/decode.hpp"

#include "boundary/messages.hpp"
#include "core/calendar.hpp"
#include "core/utf8.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string_view>
#include <type_traits>

namespace moxen::arrow {

// ------------------------------------------------------------- refusals

namespace {

[[gnu::cold]] bool refuse_v(Refusal& r, Failure failure, const char* column, std::int64_t row, const char* format,
                            va_list args) {
  r.failure = failure;
  r.column = column;
  r.row = row;
  r.shows = false;
  std::vsnprintf(r.message, sizeof r.message, format, args);
  return false;
}

// "invalid Arrow data in column 'open'<what>: <detail>".
[[gnu::cold]] bool refuse_malformed(Refusal& r, const char* column, const char* what, const char* detail, ...)
    __attribute__((format(printf, 4, 5)));
bool refuse_malformed(Refusal& r, const char* column, const char* what, const char* detail, ...) {
  char text[256];
  va_list args;
  va_start(args, detail);
  std::vsnprintf(text, sizeof text, detail, args);
  va_end(args);
  return refuse(r, Failure::Value, column, -1, msg::kArrowMalformed, column, what, text);
}

}  // namespace

bool refuse(Refusal& r, Failure failure, const char* column, std::int64_t row, const char* format, ...) {
  va_list args;
  va_start(args, format);
  refuse_v(r, failure, column, row, format, args);
  va_end(args);
  return false;
}

bool refuse_showing(Refusal& r, const char* column, std::int64_t row, const Text& value, const char* detail, ...) {
  // `detail` opens with the value's "%s": the rest is formatted, the value
  // goes where the wrapper puts the detail.
  char rest[512];
  va_list args;
  va_start(args, detail);
  std::vsnprintf(rest, sizeof rest, detail + 2, args);
  va_end(args);
  refuse(r, Failure::Value, column, row, msg::kArrowRefused, column, row, rest);
  const int before = std::snprintf(nullptr, 0, msg::kArrowRefused, column, row, "");
  r.shows = true;
  r.shown_at = before > 0 && static_cast<std::size_t>(before) < sizeof r.message ? static_cast<std::size_t>(before)
                                                                                  : 0;
  // Shown as a str when the whole text is UTF-8, cut back to a character's
  // start (in UTF-8 any byte that is not 10xxxxxx starts one); else as bytes.
  r.shown_utf8 = core::is_utf8(std::string_view(value.data, value.size));
  std::size_t n = value.size > kShownBytes ? kShownBytes : value.size;
  if (r.shown_utf8 && n < value.size) {
    while (n > 0 && (static_cast<unsigned char>(value.data[n]) & 0xC0) == 0x80) --n;
  }
  r.shown_size = n;
  r.shown_cut = n < value.size;
  if (n > 0) std::memcpy(r.shown, value.data, n);
  return false;
}

namespace {

// A text the message shows begins its detail.
static_assert(msg::kArrowRefusedNotMember[0] == '%' && msg::kArrowRefusedNotMember[1] == 's');
static_assert(msg::kArrowRefusedNotUtf8[0] == '%' && msg::kArrowRefusedNotUtf8[1] == 's');

// -------------------------------------------------------------- formats

constexpr const char* unit_name(char unit) {
  return unit == 's' ? "s" : unit == 'm' ? "ms" : unit == 'u' ? "us" : "ns";
}

// A column's type as pyarrow names it, for messages. `depth` bounds the
// walk down dictionaries, which a malformed schema may make circular.
void describe(const ArrowSchema* s, char* out, std::size_t size, int depth = 0) {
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
  if (parse_format(format) == Storage::Timestamp) {
    if (format[4] == '\0') {
      std::snprintf(out, size, "timestamp[%s]", unit_name(format[2]));
    } else {
      std::snprintf(out, size, "timestamp[%s, tz=%.40s]", unit_name(format[2]), format + 4);
    }
    return;
  }
  for (const StorageType& t : kStorageTypes) {
    if (t.storage != Storage::Timestamp && std::strcmp(format, t.format) == 0) {
      std::snprintf(out, size, "%s", t.name);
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

// Whether a column of `schema` (storage `b.src`, a dictionary's values
// `b.values`) holds the field's kind; a timestamp's zone is refused here
// with its own message (then false with `refused`).
bool column_holds(Binding& b, const ArrowSchema& column, Refusal& refusal, bool& refused) {
  const Field& f = *b.field;
  if (column.dictionary != nullptr) return (f.kind == Kind::Text || f.kind == Kind::Enum) && is_text(b.values);
  if (!holds(f.kind, b.src)) return false;
  if (f.kind != Kind::DateTime) return true;
  const char* zone = column.format + 4;
  b.unit = column.format[2];
  if (zone[0] != '\0' && is_utc_zone(zone)) return true;
  char shown[128];
  describe(&column, shown, sizeof shown);
  refused = true;
  if (zone[0] == '\0') {
    return refuse(refusal, Failure::Value, f.name, -1, msg::kArrowNoTimeZone, f.name, shown, unit_name(b.unit));
  }
  return refuse(refusal, Failure::Value, f.name, -1, msg::kArrowNotUtcColumn, f.name, shown, unit_name(b.unit));
}

}  // namespace

bool is_utc_zone(const char* zone) {
  // Offsets of zero, and the tz database's zones of offset zero that never
  // keep daylight time: Etc/UTC and Etc/GMT with their links.
  static constexpr const char* kUtc[] = {
      "UTC",     "utc",       "Z",         "+00:00",   "-00:00",        "+0000",     "+00",
      "Etc/UTC", "Etc/UCT",   "UCT",       "Etc/Universal", "Universal", "Etc/Zulu",  "Zulu",
      "Etc/GMT", "GMT",       "GMT0",      "Etc/GMT0", "Etc/GMT+0",     "Etc/GMT-0", "GMT+0",
      "GMT-0",   "Greenwich", "Etc/Greenwich"};
  for (const char* name : kUtc) {
    if (std::strcmp(zone, name) == 0) return true;
  }
  return false;
}

bool bind(Bound& out, const RowShape& shape, const ArrowSchema& s, Memory memory, Refusal& refusal) {
  out.shape = shape;
  out.schema = &s;
  out.memory = memory;
  if (s.format == nullptr || std::strcmp(s.format, "+s") != 0) {
    char shown[128];
    describe(&s, shown, sizeof shown);
    return refuse(refusal, Failure::Type, nullptr, -1, msg::kArrowNotStruct, shown);
  }
  if (s.n_children < 0 || (s.n_children > 0 && s.children == nullptr)) {
    return refuse(refusal, Failure::Value, nullptr, -1, msg::kArrowSchemaChildren, s.n_children);
  }
  char missing[512];
  std::size_t at = 0;
  missing[0] = '\0';
  for (std::size_t c = 0; c < shape.n_fields; ++c) {
    const Field& f = shape.fields[c];
    Binding& b = out.bindings[c];
    b = Binding{&f, -1, Storage::Other, Storage::Other, 0};
    std::int64_t named = 0;  // columns of the field's name
    for (std::int64_t k = 0; k < s.n_children; ++k) {
      const ArrowSchema* child = s.children[k];
      if (child == nullptr) return refuse(refusal, Failure::Value, nullptr, -1, msg::kArrowSchemaNullChild, k);
      if (child->name != nullptr && std::strcmp(child->name, f.name) == 0) {
        if (named++ == 0) b.child = k;
      }
    }
    if (named > 1) {
      return refuse(refusal, Failure::Value, f.name, -1, msg::kArrowDuplicateColumn, named, f.name, shape.name,
                    f.name);
    }
    if (b.child < 0) {
      at += static_cast<std::size_t>(std::snprintf(missing + at, sizeof missing - at,
                                                   at == 0 ? msg::kArrowMissingFirst : msg::kArrowMissingNext, f.name));
      if (at >= sizeof missing) at = sizeof missing - 1;
    }
  }
  if (at > 0) return refuse(refusal, Failure::Value, nullptr, -1, msg::kArrowMissingColumns, shape.name, missing);
  for (std::size_t c = 0; c < shape.n_fields; ++c) {
    Binding& b = out.bindings[c];
    const Field& f = *b.field;
    const ArrowSchema* child = s.children[b.child];
    b.src = parse_format(child->format);
    if (child->dictionary != nullptr) {
      b.values = parse_format(child->dictionary->format);
      if (!is_int(b.src) || child->dictionary->dictionary != nullptr) b.values = Storage::Other;
    }
    bool refused = false;
    if (column_holds(b, *child, refusal, refused)) continue;
    if (refused) return false;
    char shown[160];
    describe(child, shown, sizeof shown);
    return refuse(refusal, Failure::Type, f.name, -1, msg::kArrowColumnType, f.name, shown, kind_name(f.kind),
                  shape.name, f.name, accepted(f.kind));
  }
  return true;
}

// ------------------------------------------------------ checking arrays

namespace {

inline bool bit(const void* bitmap, std::int64_t i) {
  return (static_cast<const std::uint8_t*>(bitmap)[i >> 3] >> (i & 7)) & 1;
}

// Checks `a` as a column of storage `src` whose elements [need_from,
// need_to) are read (before its own offset), and fills `out`. `what` names
// it in messages after the column's name.
bool check_array(const ArrowArray* a, Storage src, std::int64_t need_from, std::int64_t need_to, const char* column,
                 const char* what, CheckedColumn& out, Refusal& r) {
  if (a == nullptr) return refuse_malformed(r, column, what, msg::kArrowMalformedNull);
  if (a->release == nullptr) return refuse_malformed(r, column, what, msg::kArrowMalformedReleased);
  std::int64_t end;
  if (a->length < 0) return refuse_malformed(r, column, what, msg::kArrowMalformedLength, a->length);
  if (a->offset < 0) return refuse_malformed(r, column, what, msg::kArrowMalformedOffset, a->offset);
  if (__builtin_add_overflow(a->offset, a->length, &end)) {
    return refuse_malformed(r, column, what, msg::kArrowMalformedEndOverflows);
  }
  if (a->length < need_to) return refuse_malformed(r, column, what, msg::kArrowMalformedShort, a->length, need_to);
  if (a->null_count < -1) return refuse_malformed(r, column, what, msg::kArrowMalformedNullCount, a->null_count);
  if (a->null_count > a->length) {
    return refuse_malformed(r, column, what, msg::kArrowMalformedNullsExceed, a->null_count, a->length);
  }
  const std::int64_t n_buffers = storage_type(src).buffers;
  if (src == Storage::View ? a->n_buffers < n_buffers : a->n_buffers != n_buffers) {
    return refuse_malformed(r, column, what, msg::kArrowMalformedBuffers, a->n_buffers,
                            src == Storage::View ? msg::kArrowMalformedAtLeast : "", n_buffers);
  }
  if (a->buffers == nullptr) return refuse_malformed(r, column, what, msg::kArrowMalformedNoBuffers);
  if (a->n_children != 0) return refuse_malformed(r, column, what, msg::kArrowMalformedChildren, a->n_children);
  if (a->null_count > 0 && a->buffers[0] == nullptr) {
    return refuse_malformed(r, column, what, msg::kArrowMalformedNoValidity, a->null_count);
  }
  out.array = a;
  out.base = a->offset + need_from;
  out.validity = a->null_count != 0 ? a->buffers[0] : nullptr;
  out.values = a->buffers[1];
  out.data = nullptr;
  out.n_variadic = 0;
  out.variadic_sizes = nullptr;
  if (need_to == need_from) return true;
  if (out.values == nullptr) return refuse_malformed(r, column, what, msg::kArrowMalformedNoValues);
  const std::int64_t first = a->offset + need_from, last = a->offset + need_to;  // elements [first, last)
  if (src == Storage::Utf8 || src == Storage::LargeUtf8) {
    out.data = static_cast<const char*>(a->buffers[2]);
    std::int64_t previous = -1;
    for (std::int64_t j = first; j <= last; ++j) {
      const std::int64_t o = src == Storage::Utf8 ? static_cast<const std::int32_t*>(out.values)[j]
                                              : static_cast<const std::int64_t*>(out.values)[j];
      if (o < 0) return refuse_malformed(r, column, what, msg::kArrowMalformedNegativeOffset, o, j);
      if (o < previous) return refuse_malformed(r, column, what, msg::kArrowMalformedDescending, j, o, previous);
      previous = o;
    }
    if (previous > 0 && out.data == nullptr) return refuse_malformed(r, column, what, msg::kArrowMalformedNoData);
  } else if (src == Storage::View) {
    out.n_variadic = a->n_buffers - 3;
    out.variadic_sizes = static_cast<const std::int64_t*>(a->buffers[a->n_buffers - 1]);
    if (out.n_variadic > 0 && out.variadic_sizes == nullptr) {
      return refuse_malformed(r, column, what, msg::kArrowMalformedNoSizes);
    }
    for (std::int64_t k = 0; k < out.n_variadic; ++k) {
      if (out.variadic_sizes[k] < 0) {
        return refuse_malformed(r, column, what, msg::kArrowMalformedDataSize, k, out.variadic_sizes[k]);
      }
      if (out.variadic_sizes[k] > 0 && a->buffers[2 + k] == nullptr) {
        return refuse_malformed(r, column, what, msg::kArrowMalformedNullData, k);
      }
    }
  }
  return true;
}

// The text of element `j` of a text column; false when a view points
// outside its buffers.
inline bool text_at(const CheckedColumn& c, Storage src, std::int64_t j, Text& out) {
  switch (src) {
    case Storage::Utf8: {
      const auto* o = static_cast<const std::int32_t*>(c.values);
      out.data = c.data + o[j];
      out.size = static_cast<std::size_t>(o[j + 1] - o[j]);
      return true;
    }
    case Storage::LargeUtf8: {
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

// The member value of a text, or -1.
int member_of(const Enum& e, const Text& t) {
  for (int m = 0; m < e.count; ++m) {
    if (std::strlen(e.members[m]) == t.size && std::memcmp(e.members[m], t.data, t.size) == 0) return m;
  }
  return -1;
}

// Maps every entry of an enumeration column's dictionary to its member.
bool map_entries(const Bound& bound, const Binding& bind, const CheckedColumn& dc, std::int8_t*& out, Refusal& r) {
  const std::int64_t entries = dc.array->length;
  out = static_cast<std::int8_t*>(bound.memory.allocate(static_cast<std::size_t>(entries > 0 ? entries : 1)));
  if (out == nullptr) return refuse(r, Failure::NoMemory, bind.field->name, -1, "%s", msg::kArrowStreamNoMemory);
  for (std::int64_t e = 0; e < entries; ++e) {
    Text t;
    if (dc.validity != nullptr && !bit(dc.validity, dc.base + e)) {
      out[e] = -2;
    } else if (!text_at(dc, bind.values, dc.base + e, t)) {
      return refuse(r, Failure::Value, bind.field->name, -1, msg::kArrowEntryOutside, bind.field->name, e);
    } else {
      out[e] = static_cast<std::int8_t>(member_of(*bind.field->enumeration, t));
    }
  }
  return true;
}

}  // namespace

bool check_batch(const Bound& bound, const ArrowArray& array, std::int64_t rows_done, Batch& b, Refusal& r) {
  b.rows = 0;
  b.rows_done = rows_done;
  for (std::size_t c = 0; c < bound.shape.n_fields; ++c) b.enum_of_entry[c] = nullptr;
  const ArrowSchema& schema = *bound.schema;
  if (array.length < 0 || array.offset < 0 || array.n_children != schema.n_children ||
      (array.n_children > 0 && array.children == nullptr) || array.n_buffers != 1 || array.buffers == nullptr ||
      array.null_count < -1) {
    return refuse(r, Failure::Value, nullptr, -1, msg::kArrowMalformedBatch, array.length, array.offset,
                  array.n_buffers, array.n_children, schema.n_children);
  }
  std::int64_t rows_end;
  if (__builtin_add_overflow(array.offset, array.length, &rows_end)) {
    return refuse(r, Failure::Value, nullptr, -1, "%s", msg::kArrowBatchEndOverflows);
  }
  const std::int64_t n = array.length;
  if (array.null_count != 0 && array.buffers[0] != nullptr) {
    for (std::int64_t i = 0; i < n; ++i) {
      if (!bit(array.buffers[0], array.offset + i)) {
        return refuse(r, Failure::Value, nullptr, rows_done + i, msg::kArrowNullRow, rows_done + i, bound.shape.name);
      }
    }
  }
  b.rows = n;
  for (std::size_t c = 0; c < bound.shape.n_fields; ++c) {
    const Binding& bind = bound.bindings[c];
    const char* name = bind.field->name;
    const ArrowArray* child = array.children[bind.child];
    // Row i of the batch is element offset + i of every child.
    if (!check_array(child, bind.src, array.offset, rows_end, name, "", b.columns[c], r)) return false;
    if (schema.children[bind.child]->dictionary == nullptr || bind.values == Storage::Other) continue;
    if (child->dictionary == nullptr) return refuse(r, Failure::Value, name, -1, msg::kArrowNoDictionary, name);
    const ArrowArray* dict = child->dictionary;
    if (!check_array(dict, bind.values, 0, dict->length < 0 ? 0 : dict->length, name, msg::kArrowMalformedOfDictionary,
                     b.dictionaries[c], r)) {
      return false;
    }
    if (bind.field->kind == Kind::Enum && !map_entries(bound, bind, b.dictionaries[c], b.enum_of_entry[c], r)) {
      return false;
    }
  }
  return true;
}

void free_batch(const Bound& bound, Batch& b) {
  for (std::size_t c = 0; c < bound.shape.n_fields; ++c) {
    if (b.enum_of_entry[c] != nullptr) bound.memory.free(b.enum_of_entry[c]);
    b.enum_of_entry[c] = nullptr;
  }
}

// ----------------------------------------------------- decoding a column

namespace {

// Where one field of rows [from, to) goes, and how to name a refused row.
struct Target {
  unsigned char* rows;    // row `from` of the batch
  std::size_t stride;     // the record's struct size
  std::size_t offset;     // the field's place in it
  std::int64_t from, to;  // the batch's rows
  std::int64_t rows_done;
  const Field* field;
};

template <class T>
inline void put(const Target& t, std::int64_t i, const T& value) {
  std::memcpy(t.rows + static_cast<std::size_t>(i - t.from) * t.stride + t.offset, &value, sizeof value);
}

// "column 'open', row 3: <detail>" for row i of the batch, the row counted
// over the whole input.
[[gnu::cold]] bool refuse_at(Refusal& r, const Target& t, std::int64_t i, const char* detail, ...)
    __attribute__((format(printf, 4, 5)));
bool refuse_at(Refusal& r, const Target& t, std::int64_t i, const char* detail, ...) {
  char text[512];
  va_list args;
  va_start(args, detail);
  std::vsnprintf(text, sizeof text, detail, args);
  va_end(args);
  return refuse(r, Failure::Value, t.field->name, t.rows_done + i, msg::kArrowRefused, t.field->name,
                t.rows_done + i, text);
}

// f(std::type_identity<T>{}) for the C type T of integer storage `src`.
template <class F>
inline bool with_int_type(Storage src, F&& f) {
  switch (src) {
    case Storage::I8: return f(std::type_identity<std::int8_t>{});
    case Storage::U8: return f(std::type_identity<std::uint8_t>{});
    case Storage::I16: return f(std::type_identity<std::int16_t>{});
    case Storage::U16: return f(std::type_identity<std::uint16_t>{});
    case Storage::I32: return f(std::type_identity<std::int32_t>{});
    case Storage::U32: return f(std::type_identity<std::uint32_t>{});
    case Storage::I64: return f(std::type_identity<std::int64_t>{});
    default: return f(std::type_identity<std::uint64_t>{});
  }
}

// Reads an integer of storage `src` at element j as int64; `big` when it is
// a uint64 above INT64_MAX (then the result holds its low bits).
inline std::int64_t int_at(Storage src, const void* values, std::int64_t j, bool& big) {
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

// Texts or members through a dictionary: one loop per index type, the type
// read once and not per row.
bool decode_dictionary(const Bound& bound, const Batch& b, std::size_t c, const Target& t, Refusal& r) {
  const Binding& bind = bound.bindings[c];
  const CheckedColumn& col = b.columns[c];
  const CheckedColumn& dict = b.dictionaries[c];
  const std::int64_t entries = dict.array->length - (dict.base - dict.array->offset);
  const std::int8_t* members = b.enum_of_entry[c];
  return with_int_type(bind.src, [&](auto type) {
    using Index = typename decltype(type)::type;
    const Index* indices = static_cast<const Index*>(col.values) + col.base;
    for (std::int64_t i = t.from; i < t.to; ++i) {
      const auto index = static_cast<std::int64_t>(indices[i]);
      // A negative index, or a uint64 one above INT64_MAX, is as large as an unsigned value.
      if (static_cast<std::uint64_t>(index) >= static_cast<std::uint64_t>(entries)) {
        if constexpr (std::is_same_v<Index, std::uint64_t>) {
          return refuse_at(r, t, i, msg::kArrowRefusedIndexUnsigned, indices[i], entries);
        }
        return refuse_at(r, t, i, msg::kArrowRefusedIndex, index, entries);
      }
      if (members != nullptr) {
        const int m = members[index];
        if (m == -2) return refuse_at(r, t, i, msg::kArrowRefusedNull, bound.shape.name);
        if (m < 0) {
          Text text{};
          text_at(dict, bind.values, dict.base + index, text);
          return refuse_showing(r, t.field->name, t.rows_done + i, text, msg::kArrowRefusedNotMember,
                                t.field->enumeration->name);
        }
        put(t, i, static_cast<std::uint8_t>(m));
      } else {
        if (dict.validity != nullptr && !bit(dict.validity, dict.base + index)) {
          return refuse_at(r, t, i, msg::kArrowRefusedNull, bound.shape.name);
        }
        Text text;
        if (!text_at(dict, bind.values, dict.base + index, text)) {
          return refuse_at(r, t, i, msg::kArrowRefusedEntryOutside, index);
        }
        put(t, i, text);
      }
    }
    return true;
  });
}

bool decode_text(const CheckedColumn& col, Storage src, const Target& t, Refusal& r) {
  for (std::int64_t i = t.from; i < t.to; ++i) {
    Text text;
    if (!text_at(col, src, col.base + i, text)) {
      return refuse_at(r, t, i, "%s", msg::kArrowRefusedViewOutside);
    }
    put(t, i, text);
  }
  return true;
}

bool decode_float64(const CheckedColumn& col, Storage src, const Target& t, Refusal& r) {
  if (src == Storage::F64) {
    const auto* v = static_cast<const double*>(col.values) + col.base;
#pragma GCC unroll 4
    for (std::int64_t i = t.from; i < t.to; ++i) put(t, i, v[i]);
    return true;
  }
  if (src == Storage::F32) {
    const auto* v = static_cast<const float*>(col.values) + col.base;
    for (std::int64_t i = t.from; i < t.to; ++i) put(t, i, static_cast<double>(v[i]));
    return true;
  }
  for (std::int64_t i = t.from; i < t.to; ++i) {
    bool big;
    const std::int64_t v = int_at(src, col.values, col.base + i, big);
    double d;
    if (big) {
      const auto u = static_cast<std::uint64_t>(v);
      d = static_cast<double>(u);
      if (!(d < 18446744073709551616.0 && static_cast<std::uint64_t>(d) == u)) {
        return refuse_at(r, t, i, msg::kArrowRefusedInexactUnsigned, u);
      }
    } else {
      d = static_cast<double>(v);
      if (!(d < 9223372036854775808.0 && static_cast<std::int64_t>(d) == v)) {
        return refuse_at(r, t, i, msg::kArrowRefusedInexact, v);
      }
    }
    put(t, i, d);
  }
  return true;
}

bool decode_int64(const CheckedColumn& col, Storage src, const Target& t, Refusal& r) {
  if (src == Storage::I64) {
    const auto* v = static_cast<const std::int64_t*>(col.values) + col.base;
    for (std::int64_t i = t.from; i < t.to; ++i) put(t, i, v[i]);
    return true;
  }
  for (std::int64_t i = t.from; i < t.to; ++i) {
    bool big;
    const std::int64_t v = int_at(src, col.values, col.base + i, big);
    if (big) return refuse_at(r, t, i, msg::kArrowRefusedInt64Unsigned, static_cast<std::uint64_t>(v));
    put(t, i, v);
  }
  return true;
}

bool decode_int32(const CheckedColumn& col, Storage src, const Target& t, Refusal& r) {
  for (std::int64_t i = t.from; i < t.to; ++i) {
    bool big;
    const std::int64_t v = int_at(src, col.values, col.base + i, big);
    if (big) return refuse_at(r, t, i, msg::kArrowRefusedInt32Unsigned, static_cast<std::uint64_t>(v));
    if (v < INT32_MIN || v > INT32_MAX) return refuse_at(r, t, i, msg::kArrowRefusedInt32, v);
    put(t, i, static_cast<std::int32_t>(v));
  }
  return true;
}

bool decode_enum(const CheckedColumn& col, Storage src, const Target& t, Refusal& r) {
  const Enum& e = *t.field->enumeration;
  if (is_text(src)) {
    for (std::int64_t i = t.from; i < t.to; ++i) {
      Text text;
      if (!text_at(col, src, col.base + i, text)) {
        return refuse_at(r, t, i, "%s", msg::kArrowRefusedViewOutside);
      }
      const int m = member_of(e, text);
      if (m < 0) return refuse_showing(r, t.field->name, t.rows_done + i, text, msg::kArrowRefusedNotMember, e.name);
      put(t, i, static_cast<std::uint8_t>(m));
    }
    return true;
  }
  for (std::int64_t i = t.from; i < t.to; ++i) {
    bool big;
    const std::int64_t v = int_at(src, col.values, col.base + i, big);
    if (big) {
      return refuse_at(r, t, i, msg::kArrowRefusedEnumUnsigned, static_cast<std::uint64_t>(v),
                          e.name, e.count - 1);
    }
    if (v < 0 || v >= e.count) return refuse_at(r, t, i, msg::kArrowRefusedEnum, v, e.name, e.count - 1);
    put(t, i, static_cast<std::uint8_t>(v));
  }
  return true;
}

// Instants of `PerSecond` units a second. The divisor is a constant in each
// loop: a division by a variable costs more than the rest of the row.
template <std::int64_t PerSecond>
bool decode_instants(const CheckedColumn& col, char unit, const Target& t, Refusal& r) {
  const auto* v = static_cast<const std::int64_t*>(col.values) + col.base;
  if constexpr (PerSecond == 1000000000) {
    // Every int64 of nanoseconds is inside the years moxen holds.
    (void)unit;
    (void)r;
    for (std::int64_t i = t.from; i < t.to; ++i) {
      put(t, i, Instant{core::floor_div(v[i], PerSecond), static_cast<std::uint32_t>(core::floor_mod(v[i], PerSecond))});
    }
  } else {
    // Counted from the first instant moxen holds, a value in range is one
    // unsigned number below the range's width: one comparison checks both
    // ends, and the division needs no floor correction.
    constexpr std::int64_t first = kMinSeconds * PerSecond;
    constexpr std::uint64_t width = static_cast<std::uint64_t>(kMaxSeconds - kMinSeconds + 1) * PerSecond;
    for (std::int64_t i = t.from; i < t.to; ++i) {
      const std::uint64_t since_first = static_cast<std::uint64_t>(v[i]) - static_cast<std::uint64_t>(first);
      if (since_first >= width) return refuse_at(r, t, i, msg::kArrowRefusedYears, v[i], unit_name(unit));
      put(t, i, Instant{static_cast<std::int64_t>(since_first / PerSecond) + kMinSeconds,
                        static_cast<std::uint32_t>(since_first % PerSecond * (1000000000 / PerSecond))});
    }
  }
  return true;
}

bool decode_datetime(const CheckedColumn& col, char unit, const Target& t, Refusal& r) {
  switch (unit) {
    case 's': return decode_instants<1>(col, unit, t, r);
    case 'm': return decode_instants<1000>(col, unit, t, r);
    case 'u': return decode_instants<1000000>(col, unit, t, r);
    default: return decode_instants<1000000000>(col, unit, t, r);
  }
}

// The first row in [from, to) whose validity bit is clear, or -1.
std::int64_t first_null(const CheckedColumn& c, std::int64_t from, std::int64_t to) {
  if (c.validity == nullptr) return -1;
  for (std::int64_t i = from; i < to; ++i) {
    if (!bit(c.validity, c.base + i)) return i;
  }
  return -1;
}

// Whether the texts of elements [first, last) of a utf8 or large_utf8
// column are all UTF-8, in one pass: their bytes are one run, which is, and
// each text starts on a character (as every byte of ASCII does). false when
// they may not be (a view's texts are not one run).
template <class Offset>
bool run_is_utf8(const Offset* offsets, const char* data, std::int64_t first, std::int64_t last) {
  const std::int64_t start = offsets[first], end = offsets[last];
  const std::string_view run(data + start, static_cast<std::size_t>(end - start));
  if (run.empty() || core::is_ascii(run)) [[likely]] return true;
  if (!core::is_utf8(run)) return false;
  for (std::int64_t j = first + 1; j < last; ++j) {
    const std::int64_t o = offsets[j];
    if (o < end && (static_cast<unsigned char>(data[o]) & 0xC0) == 0x80) return false;
  }
  return true;
}
bool run_is_utf8(const CheckedColumn& col, Storage src, std::int64_t first, std::int64_t last) {
  if (src == Storage::Utf8) return run_is_utf8(static_cast<const std::int32_t*>(col.values), col.data, first, last);
  if (src == Storage::LargeUtf8) {
    return run_is_utf8(static_cast<const std::int64_t*>(col.values), col.data, first, last);
  }
  return false;
}

// Whether every text of rows [from, to) of text column c is UTF-8, by the
// one pass of run_is_utf8: over the rows, or over a dictionary's entries
// when it has no more of them than there are rows. false when they may not be.
bool column_is_utf8(const Bound& bound, const Batch& b, std::size_t c, std::int64_t from, std::int64_t to) {
  const Binding& bind = bound.bindings[c];
  const CheckedColumn& col = b.columns[c];
  if (col.array->dictionary == nullptr || bind.values == Storage::Other) {
    return run_is_utf8(col, bind.src, col.base + from, col.base + to);
  }
  const CheckedColumn& dict = b.dictionaries[c];
  const std::int64_t entries = dict.array->length - (dict.base - dict.array->offset);
  return entries <= to - from && run_is_utf8(dict, bind.values, dict.base, dict.base + entries);
}

// What moxen's makers refuse of a row whose every column was read: a text
// that is not UTF-8. Row by row and field by field, the order in which the
// makers check them, when a column's one pass does not clear it first.
bool check_texts(const Bound& bound, const Batch& b, std::int64_t from, std::int64_t to, const unsigned char* rows,
                 Refusal& r) {
  const Field* texts[kMaxColumns];
  std::size_t n = 0;
  bool cleared = true;
  for (std::size_t c = 0; c < bound.shape.n_fields; ++c) {
    if (bound.shape.fields[c].kind != Kind::Text) continue;
    texts[n++] = &bound.shape.fields[c];
    cleared = cleared && column_is_utf8(bound, b, c, from, to);
  }
  if (cleared) [[likely]] return true;
  for (std::int64_t i = from; i < to; ++i) {
    const unsigned char* row = rows + static_cast<std::size_t>(i - from) * bound.shape.struct_size;
    for (std::size_t k = 0; k < n; ++k) {
      Text text;
      std::memcpy(&text, row + texts[k]->offset, sizeof text);
      if (text.size != 0 && !core::is_utf8(std::string_view(text.data, text.size))) [[unlikely]] {
        return refuse_showing(r, texts[k]->name, b.rows_done + i, text, msg::kArrowRefusedNotUtf8);
      }
    }
  }
  return true;
}

}  // namespace

bool decode_rows(const Bound& bound, const Batch& b, std::int64_t from, std::int64_t to, unsigned char* rows,
                 Refusal& r) {
  for (std::size_t c = 0; c < bound.shape.n_fields; ++c) {
    const Binding& bind = bound.bindings[c];
    const CheckedColumn& col = b.columns[c];
    const Target t{rows, bound.shape.struct_size, bind.field->offset, from, to, b.rows_done, bind.field};
    const std::int64_t null_row = first_null(col, from, to);
    if (null_row >= 0) return refuse_at(r, t, null_row, msg::kArrowRefusedNull, bound.shape.name);
    bool ok = true;
    if (col.array->dictionary != nullptr && bind.values != Storage::Other) {
      ok = decode_dictionary(bound, b, c, t, r);
    } else {
      switch (bind.field->kind) {
        case Kind::Text: ok = decode_text(col, bind.src, t, r); break;
        case Kind::Float64: ok = decode_float64(col, bind.src, t, r); break;
        case Kind::Int64: ok = decode_int64(col, bind.src, t, r); break;
        case Kind::Int32: ok = decode_int32(col, bind.src, t, r); break;
        case Kind::Enum: ok = decode_enum(col, bind.src, t, r); break;
        case Kind::DateTime: ok = decode_datetime(col, bind.unit, t, r); break;
      }
    }
    if (!ok) return false;
  }
  return check_texts(bound, b, from, to, rows, r);
}

}  // namespace moxen::arrow
