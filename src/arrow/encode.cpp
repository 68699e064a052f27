// The export's schema and batches (encode.hpp): one block per struct handed
// out, shared by its children, and one encoder per storage a column goes
// out as.
#include "arrow/encode.hpp"

#include "core/calendar.hpp"
#include "core/timestamp.hpp"

#include <atomic>
#include <cstring>
#include <new>

namespace moxen::arrow {
namespace {

// ------------------------------------------------------ shared ownership

struct Holder {
  std::atomic<std::int64_t> refs;
  void* allocation;  // where the block's memory starts, which may be before the block
  void (*free)(void*);
};

void unref(void* block) noexcept {
  auto* holder = static_cast<Holder*>(block);
  if (holder->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    void* allocation = holder->allocation;
    void (*free)(void*) = holder->free;
    holder->~Holder();
    free(allocation);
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

// The release callbacks of the structs the export hands out.
void release_own_schema(ArrowSchema* schema) noexcept { release_node(schema); }
void release_own_array(ArrowArray* array) noexcept { release_node(array); }

// ----------------------------------------------------------------- schema

struct SchemaBlock {
  Holder holder;
  ArrowSchema* column_ptrs[kMaxColumns];
  ArrowSchema columns[kMaxColumns];
  ArrowSchema dictionaries[kMaxColumns];
};

void set_schema(ArrowSchema& s, const char* format, const char* name, void* block) noexcept {
  s.format = format;
  s.name = name;
  s.metadata = nullptr;
  s.flags = 0;  // not nullable: records have no optional fields
  s.n_children = 0;
  s.children = nullptr;
  s.dictionary = nullptr;
  s.release = release_own_schema;
  s.private_data = block;
}

// ---------------------------------------------------------------- encoders
// Each writes field `offset` of the rows of one tile into its column,
// from row `first` of the batch on.

struct Rows {
  const unsigned char* base;  // the tile's first row
  std::size_t stride;
  std::size_t offset;
  std::int64_t n;

  template <class T>
  T at(std::int64_t i) const noexcept {
    T v;
    std::memcpy(&v, base + static_cast<std::size_t>(i) * stride + offset, sizeof v);
    return v;
  }
};

// A column's buffers, and for a text the bytes written so far, which the
// next tile goes on from.
struct Column {
  void* values;
  char* data;
  std::uint64_t at;
};

// Float64, int64 and int32 fields as stored; an enumeration's member value
// as its int8 index into the member names.
template <class Stored, class Out = Stored>
void encode_plain(const Rows& rows, std::int64_t first, Column& column) noexcept {
  auto* out = static_cast<Out*>(column.values) + first;
  const unsigned char* from = rows.base + rows.offset;
#pragma GCC unroll 4
  for (std::int64_t i = 0; i < rows.n; ++i, from += rows.stride) {
    Stored v;
    std::memcpy(&v, from, sizeof v);
    out[i] = static_cast<Out>(v);
  }
}

// A text as utf8 or large_utf8: offsets, then the bytes. The batch's first
// offset, 0, is written before its first tile.
template <class Offset>
void encode_offsets(const Rows& rows, std::int64_t first, Column& column) noexcept {
  auto* offsets = static_cast<Offset*>(column.values) + first;
  std::uint64_t at = column.at;
  for (std::int64_t i = 0; i < rows.n; ++i) {
    const Text t = rows.at<Text>(i);
    if (t.size != 0) std::memcpy(column.data + at, t.data, t.size);
    at += t.size;
    offsets[i + 1] = static_cast<Offset>(at);
  }
  column.at = at;
}

// A text as utf8_view: 16 bytes a row, a text of 12 bytes or fewer inline,
// a longer one as its first 4 bytes and where it lies in the one data
// buffer, whose size is the column's `at` once every tile is written.
void encode_views(const Rows& rows, std::int64_t first, Column& column) noexcept {
  auto* views = static_cast<unsigned char*>(column.values) + 16 * first;
  std::uint64_t at = column.at;
  for (std::int64_t i = 0; i < rows.n; ++i) {
    const Text t = rows.at<Text>(i);
    unsigned char* view = views + 16 * i;
    const auto length = static_cast<std::int32_t>(t.size);
    std::memset(view, 0, 16);
    std::memcpy(view, &length, 4);
    if (t.size <= 12) {
      if (t.size != 0) std::memcpy(view + 4, t.data, t.size);
      continue;
    }
    const std::int32_t buffer = 0;
    const auto offset = static_cast<std::int32_t>(at);
    std::memcpy(view + 4, t.data, 4);
    std::memcpy(view + 8, &buffer, 4);
    std::memcpy(view + 12, &offset, 4);
    std::memcpy(column.data + at, t.data, t.size);
    at += t.size;
  }
  column.at = at;
}

// A date-time as microseconds or nanoseconds since the epoch, a leap second
// in second 59 as a Python read shows it. Every instant a record holds fits
// in microseconds (262142 years of them are below 2^63); nanoseconds were
// checked when the rows were read.
void encode_micros(const Rows& rows, std::int64_t first, Column& column) noexcept {
  auto* out = static_cast<std::int64_t*>(column.values) + first;
  for (std::int64_t i = 0; i < rows.n; ++i) {
    const Instant d = rows.at<Instant>(i);
    out[i] = d.seconds * 1000000 + core::folded_nanos({d.seconds, d.nanos}) / 1000;
  }
}
void encode_nanos(const Rows& rows, std::int64_t first, Column& column) noexcept {
  auto* out = static_cast<std::int64_t*>(column.values) + first;
  for (std::int64_t i = 0; i < rows.n; ++i) {
    const Instant d = rows.at<Instant>(i);
    out[i] = core::to_folded_unix_nanos({d.seconds, d.nanos}).value_or(0);
  }
}

// Field `f` of one tile of rows into its column, written as `type`.
void encode_tile(const Field& f, OutType type, const Rows& rows, std::int64_t first, Column& column) noexcept {
  switch (f.kind) {
    case Kind::Text:
      if (type.storage == Storage::View) {
        encode_views(rows, first, column);
      } else if (type.storage == Storage::LargeUtf8) {
        encode_offsets<std::int64_t>(rows, first, column);
      } else {
        encode_offsets<std::int32_t>(rows, first, column);
      }
      break;
    case Kind::Float64: encode_plain<double>(rows, first, column); break;
    case Kind::Int64: encode_plain<std::int64_t>(rows, first, column); break;
    case Kind::Int32: encode_plain<std::int32_t>(rows, first, column); break;
    case Kind::DateTime:
      if (type.unit == 'n') {
        encode_nanos(rows, first, column);
      } else {
        encode_micros(rows, first, column);
      }
      break;
    case Kind::Enum: encode_plain<std::uint8_t, std::int8_t>(rows, first, column); break;
  }
}

// An enumeration's dictionary: its member names as utf8.
void encode_members(const Enum& e, void* values, char* data) noexcept {
  auto* offsets = static_cast<std::int32_t*>(values);
  std::int32_t at = 0;
  offsets[0] = 0;
  for (int m = 0; m < e.count; ++m) {
    const std::size_t n = std::strlen(e.members[m]);
    std::memcpy(data + at, e.members[m], n);
    at += static_cast<std::int32_t>(n);
    offsets[m + 1] = at;
  }
}

// ---------------------------------------------------------------- batches

// The most bytes of rows in a tile (make_batch): with what its columns
// write, a tile of Candles fits in a first-level data cache of 32 KiB.
constexpr std::size_t kTileBytes = 16384;

struct ArrayBlock {
  Holder holder;
  const void* top_buffers[1];
  ArrowArray* column_ptrs[kMaxColumns];
  ArrowArray columns[kMaxColumns];
  ArrowArray dictionaries[kMaxColumns];
  const void* buffers[kMaxColumns][4];
  const void* dictionary_buffers[kMaxColumns][3];
};

void set_array(ArrowArray& a, std::int64_t length, std::int64_t n_buffers, const void** buffers, void* block) noexcept {
  a.length = length;
  a.null_count = 0;
  a.offset = 0;
  a.n_buffers = n_buffers;
  a.n_children = 0;
  a.buffers = buffers;
  a.children = nullptr;
  a.dictionary = nullptr;
  a.release = release_own_array;
  a.private_data = block;
}

}  // namespace

bool make_schema(const OutShape& shape, Memory memory, ArrowSchema* out) noexcept {
  void* allocation = memory.allocate(sizeof(SchemaBlock));
  if (allocation == nullptr) return false;
  auto* block = static_cast<SchemaBlock*>(allocation);
  std::int64_t refs = 1;
  for (std::size_t c = 0; c < shape.row.n_fields; ++c) {
    const Field& f = shape.row.fields[c];
    ArrowSchema& column = block->columns[c];
    set_schema(column, out_format(shape.types[c]), f.name, block);
    ++refs;
    if (f.kind == Kind::Enum) {
      set_schema(block->dictionaries[c], "u", nullptr, block);
      column.dictionary = &block->dictionaries[c];
      ++refs;
    }
    block->column_ptrs[c] = &column;
  }
  new (&block->holder) Holder{refs, allocation, memory.free};
  set_schema(*out, "+s", "", block);
  out->n_children = static_cast<std::int64_t>(shape.row.n_fields);
  out->children = block->column_ptrs;
  return true;
}

BatchTexts start_texts(const OutShape& shape) noexcept {
  BatchTexts texts{{}, {0, {}, {}}};
  for (std::size_t c = 0; c < shape.row.n_fields; ++c) {
    if (shape.row.fields[c].kind != Kind::Text) continue;
    const std::size_t k = texts.totals.n++;
    texts.fields[k] = c;
    texts.totals.limit[k] = shape.types[c].storage == Storage::LargeUtf8 ? kNoLimit : kUtf8Bytes;
  }
  return texts;
}

bool make_batch(const OutShape& shape, const unsigned char* rows, std::int64_t n, const BatchTexts& texts,
                Memory memory, ArrowArray* out) noexcept {
  const RowShape& row = shape.row;
  std::uint64_t text_bytes[kMaxColumns] = {};
  for (std::size_t k = 0; k < texts.totals.n; ++k) text_bytes[texts.fields[k]] = texts.totals.bytes[k];
  std::size_t at[kMaxColumns][3];
  const std::size_t size =
      plan_block(sizeof(ArrayBlock), row.fields, shape.types, row.n_fields, static_cast<std::size_t>(n), text_bytes,
                 at);
  // Aligned by hand: the raw allocator promises less than kAlign.
  void* allocation = size != 0 && size <= SIZE_MAX / 2 ? memory.allocate(size + kAlign - 1) : nullptr;
  if (allocation == nullptr) return false;
  auto* base = reinterpret_cast<unsigned char*>((reinterpret_cast<std::uintptr_t>(allocation) + kAlign - 1) &
                                                ~std::uintptr_t{kAlign - 1});
  auto* block = reinterpret_cast<ArrayBlock*>(base);
  Column columns[kMaxColumns];
  std::int64_t refs = 1;
  for (std::size_t c = 0; c < row.n_fields; ++c) {
    const Field& f = row.fields[c];
    const OutType type = shape.types[c];
    void* values = base + at[c][0];
    char* data = f.kind == Kind::Text ? reinterpret_cast<char*>(base + at[c][1]) : nullptr;
    columns[c] = Column{values, data, 0};
    const void** buffers = block->buffers[c];
    buffers[0] = nullptr;  // no validity: records have no optional fields
    buffers[1] = values;
    buffers[2] = data;
    buffers[3] = type.storage == Storage::View ? base + at[c][2] : nullptr;
    std::int64_t n_buffers = storage_type(type.storage).buffers;
    if (type.storage == Storage::View) {
      n_buffers = 4;  // one data buffer, then its size
    } else if (type.storage == Storage::LargeUtf8) {
      static_cast<std::int64_t*>(values)[0] = 0;
    } else if (f.kind == Kind::Text) {
      static_cast<std::int32_t*>(values)[0] = 0;
    }
    ArrowArray& a = block->columns[c];
    set_array(a, n, n_buffers, buffers, block);
    ++refs;
    if (f.kind == Kind::Enum) {
      const void** names = block->dictionary_buffers[c];
      names[0] = nullptr;
      names[1] = base + at[c][1];
      names[2] = base + at[c][2];
      encode_members(*f.enumeration, base + at[c][1], reinterpret_cast<char*>(base + at[c][2]));
      set_array(block->dictionaries[c], f.enumeration->count, 3, names, block);
      a.dictionary = &block->dictionaries[c];
      ++refs;
    }
    block->column_ptrs[c] = &a;
  }
  // A tile of rows at a time, every column of it before the next tile: a
  // tile stays in the first-level cache while each column reads its field,
  // where a pass over the whole batch for each column would read every row
  // from memory once per column.
  const std::int64_t tile = row.struct_size < kTileBytes ? static_cast<std::int64_t>(kTileBytes / row.struct_size) : 1;
  for (std::int64_t first = 0; first < n; first += tile) {
    const Rows part{rows + static_cast<std::size_t>(first) * row.struct_size, row.struct_size, 0,
                    n - first < tile ? n - first : tile};
    for (std::size_t c = 0; c < row.n_fields; ++c) {
      Rows field = part;
      field.offset = row.fields[c].offset;
      encode_tile(row.fields[c], shape.types[c], field, first, columns[c]);
    }
  }
  for (std::size_t c = 0; c < row.n_fields; ++c) {
    if (shape.types[c].storage == Storage::View) {
      *reinterpret_cast<std::int64_t*>(base + at[c][2]) = static_cast<std::int64_t>(columns[c].at);
    }
  }
  new (&block->holder) Holder{refs, allocation, memory.free};
  block->top_buffers[0] = nullptr;
  set_array(*out, n, 1, block->top_buffers, block);
  out->n_children = static_cast<std::int64_t>(row.n_fields);
  out->children = block->column_ptrs;
  return true;
}

}  // namespace moxen::arrow
