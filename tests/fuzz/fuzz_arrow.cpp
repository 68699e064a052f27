// libFuzzer target for the Arrow import's checks and decoding (the ones
// from_arrow runs on every schema and batch). The input describes a schema
// and a batch: the columns' names and formats, dictionaries, lengths,
// offsets, null counts, validity bitmaps, offsets buffers, string views and
// their data buffers, the values. The target builds them as a producer would,
// every buffer a heap block of exactly the bytes it holds, sometimes with a
// fault the C Data Interface lets a consumer see (a length too short, a
// NULL buffer, offsets that descend, a released array, a column named
// twice, ...), and runs them through bind, check_batch and decode_rows.
//
// The oracle is a second reading of the same structs, written here from
// what the target put in them and knowing every buffer's real size:
//   - an accepted batch decodes, row by row and field by field, to the
//     values that reading gives, and that reading finds none refused;
//   - a refusal names a column the target made faulty (or one with a value
//     its field cannot hold), or none when the fault is the schema's or the
//     batch's; its message names that column and its row lies in the batch;
//   - a batch made without faults whose every value the field holds is
//     accepted.
// The sanitizers catch any read outside what the target allocated.
#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "arrow/decode.hpp"
#include "core/utf8.hpp"

namespace {

using namespace moxen::arrow;

void require(bool ok) {
  if (!ok) __builtin_trap();
}

// ------------------------------------------------------------ the record

// A made-up record of one field of each kind.
struct Row {
  Text text;
  double real;
  std::int64_t count;
  std::int32_t small;
  Instant when;
  std::uint8_t side;
};
constexpr const char* kMembers[] = {"Long", "Short", "长"};
constexpr Enum kSide{"Side", 0, 3, kMembers};
const Field kFields[] = {
    {"text", Kind::Text, nullptr, offsetof(Row, text)},     {"real", Kind::Float64, nullptr, offsetof(Row, real)},
    {"count", Kind::Int64, nullptr, offsetof(Row, count)},  {"small", Kind::Int32, nullptr, offsetof(Row, small)},
    {"when", Kind::DateTime, nullptr, offsetof(Row, when)}, {"side", Kind::Enum, &kSide, offsetof(Row, side)},
};
constexpr std::size_t kN = std::size(kFields);
const RowShape kShape{"Row", kFields, kN, sizeof(Row)};

// ------------------------------------------------------------- the input

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : p_(data), n_(size) {}
  std::uint8_t byte() {
    if (n_ == 0) return 0;
    --n_;
    return *p_++;
  }
  // One time in `k`, never once the input is spent.
  bool one_in(unsigned k) { return byte() % k == k - 1; }
  unsigned below(unsigned k) { return byte() % k; }
  std::uint64_t word() {
    std::uint64_t w = 0;
    for (int i = 0; i < 8; ++i) w = w << 8 | byte();
    return w;
  }

 private:
  const std::uint8_t* p_;
  std::size_t n_;
};

// Everything the structs point to, freed when the input is done.
struct Arena {
  std::vector<std::unique_ptr<std::uint8_t[]>> blocks;
  std::vector<std::unique_ptr<ArrowSchema>> schemas;
  std::vector<std::unique_ptr<ArrowArray>> arrays;
  std::vector<std::unique_ptr<const void*[]>> pointer_lists;

  // A block of exactly `size` bytes.
  std::uint8_t* block(std::size_t size) {
    blocks.push_back(std::make_unique<std::uint8_t[]>(size));
    return blocks.back().get();
  }
  const void** pointers(std::size_t n) {
    pointer_lists.push_back(std::make_unique<const void*[]>(n == 0 ? 1 : n));
    return pointer_lists.back().get();
  }
};

void released_schema(ArrowSchema* s) { s->release = nullptr; }
void released_array(ArrowArray* a) { a->release = nullptr; }

// A buffer the target made, with its real size.
struct Buffer {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
};

// An array as made, and what the target knows of it.
struct Made {
  ArrowArray* array = nullptr;
  Storage src = Storage::Other;
  Buffer validity, values, data;
  std::vector<Buffer> variadic;
  bool nulls_read = false;  // the import reads the validity bitmap
  bool faulty = false;      // a fault the import must see
};

constexpr std::size_t width_of(Storage s) {
  switch (s) {
    case Storage::I8:
    case Storage::U8: return 1;
    case Storage::I16:
    case Storage::U16: return 2;
    case Storage::I32:
    case Storage::U32:
    case Storage::F32: return 4;
    case Storage::View: return 16;
    default: return 8;
  }
}

// Texts that the enumeration names, and a few others.
std::string some_text(Input& in) {
  switch (in.below(6)) {
    case 0: return "Long";
    case 1: return "Short";
    case 2: return "长";
    case 3: return std::string(in.below(20), static_cast<char>(in.byte()));
    default: {
      std::string s(in.below(8), '\0');
      for (char& c : s) c = static_cast<char>(in.byte());
      return s;
    }
  }
}

// An integer of storage `src`, near the ends that matter often.
std::uint64_t some_int(Input& in) {
  switch (in.below(5)) {
    case 0: return static_cast<std::uint64_t>(static_cast<std::int64_t>(in.below(5)) - 1);  // -1 to 3
    case 1: return UINT64_C(1) << in.below(64);
    case 2: return static_cast<std::uint64_t>(INT32_MAX) + in.below(3) - 1;
    case 3: return in.word();
    default: return in.below(3);
  }
}

// Builds an array of storage `src` whose elements [0, offset + length) are
// all allocated, and may be faulty (made.faulty says). The import reads its
// elements [need_from, need_to) (before its offset); a dictionary's are all
// of them.
Made make_array(Input& in, Arena& arena, Storage src, std::int64_t length, std::int64_t offset, std::int64_t need_from,
                std::int64_t need_to, bool dictionary) {
  const bool reads = need_to > need_from;
  Made m;
  m.src = src;
  const auto elements = static_cast<std::size_t>(offset + length);
  auto* a = arena.arrays.emplace_back(std::make_unique<ArrowArray>()).get();
  m.array = a;
  a->length = length;
  a->offset = offset;
  a->null_count = 0;
  a->n_children = 0;
  a->children = nullptr;
  a->dictionary = nullptr;
  a->release = released_array;
  a->private_data = nullptr;
  std::int64_t n_buffers = src == Storage::Utf8 || src == Storage::LargeUtf8 ? 3 : src == Storage::View ? 3 : 2;
  // validity
  if (in.one_in(3)) {
    const std::size_t bytes = (elements + 7) / 8;
    std::uint8_t* bits = arena.block(bytes);
    for (std::size_t k = 0; k < bytes; ++k) bits[k] = in.one_in(2) ? in.byte() : 0xff;
    m.validity = {bits, bytes};
    std::int64_t clear = 0;
    for (std::int64_t j = offset; j < offset + length; ++j) clear += !((bits[j >> 3] >> (j & 7)) & 1);
    switch (in.below(4)) {
      case 0: a->null_count = 0; break;
      case 1: a->null_count = -1; break;
      case 2: a->null_count = clear; break;
      default: a->null_count = clear + 1; break;  // a lie: still read, or above the length
    }
    if (a->null_count > length) m.faulty = true;
  } else if (in.one_in(16)) {
    a->null_count = 1;  // nulls, but no bitmap
    m.faulty = true;
  }
  m.nulls_read = a->null_count != 0 && m.validity.data != nullptr;
  // values
  if (src == Storage::Utf8 || src == Storage::LargeUtf8) {
    const std::size_t w = src == Storage::Utf8 ? 4 : 8;
    std::vector<std::int64_t> offsets(elements + 1, 0);
    std::string data;
    for (std::size_t j = 0; j < elements; ++j) {
      data += some_text(in);
      offsets[j + 1] = static_cast<std::int64_t>(data.size());
    }
    if (reads && in.one_in(12)) {  // a descending or negative offset inside what is read
      const auto first = static_cast<std::size_t>(offset + need_from);
      const std::size_t j = first + in.below(static_cast<unsigned>(need_to - need_from) + 1);
      offsets[j] = j == first || in.one_in(2) ? -1 : offsets[j - 1] - 1;
      m.faulty = true;
    }
    std::uint8_t* o = arena.block((elements + 1) * w);
    for (std::size_t j = 0; j <= elements; ++j) {
      if (w == 4) {
        const auto v = static_cast<std::int32_t>(offsets[j]);
        std::memcpy(o + 4 * j, &v, 4);
      } else {
        std::memcpy(o + 8 * j, &offsets[j], 8);
      }
    }
    m.values = {o, (elements + 1) * w};
    std::int64_t most = 0;
    for (std::int64_t v : offsets) most = std::max(most, v);
    std::uint8_t* d = arena.block(static_cast<std::size_t>(most));
    std::memcpy(d, data.data(), std::min(data.size(), static_cast<std::size_t>(most)));
    m.data = {d, static_cast<std::size_t>(most)};
    if (reads && offsets[static_cast<std::size_t>(offset + need_to)] > 0 && !m.faulty && in.one_in(16)) {
      m.data.data = nullptr;
      m.faulty = true;
    }
  } else if (src == Storage::View) {
    const unsigned n_variadic = in.below(3);
    for (unsigned k = 0; k < n_variadic; ++k) {
      const std::size_t size = in.below(25);
      std::uint8_t* d = arena.block(size);
      for (std::size_t b = 0; b < size; ++b) d[b] = in.byte();
      m.variadic.push_back({d, size});
    }
    n_buffers = 3 + n_variadic;
    std::uint8_t* views = arena.block(elements * 16);
    for (std::size_t j = 0; j < elements; ++j) {
      std::uint8_t* v = views + 16 * j;
      std::memset(v, 0, 16);
      std::int32_t size, index = 0, at = 0;
      switch (in.below(4)) {
        case 0: {  // inline
          std::string t = some_text(in);
          t.resize(std::min<std::size_t>(t.size(), 12));
          size = static_cast<std::int32_t>(t.size());
          std::memcpy(v + 4, t.data(), t.size());
          break;
        }
        case 1:  // out of line, inside its buffer when there is room
          size = 13 + static_cast<std::int32_t>(in.below(8));
          index = n_variadic > 0 ? static_cast<std::int32_t>(in.below(n_variadic)) : 0;
          at = static_cast<std::int32_t>(in.below(4));
          break;
        case 2:  // anything
          size = static_cast<std::int32_t>(in.word());
          index = static_cast<std::int32_t>(in.word());
          at = static_cast<std::int32_t>(in.word());
          break;
        default: size = -1 - static_cast<std::int32_t>(in.below(3)); break;
      }
      std::memcpy(v, &size, 4);
      if (size > 12) {
        std::memcpy(v + 8, &index, 4);
        std::memcpy(v + 12, &at, 4);
      }
    }
    m.values = {views, elements * 16};
  } else {
    const std::size_t w = width_of(src);
    std::uint8_t* values = arena.block(elements * w);
    for (std::size_t j = 0; j < elements; ++j) {
      const std::uint64_t v = some_int(in);
      if (src == Storage::F64) {
        const double d = in.one_in(2) ? static_cast<double>(static_cast<std::int64_t>(v)) : std::bit_cast<double>(v);
        std::memcpy(values + 8 * j, &d, 8);
      } else if (src == Storage::F32) {
        const float f = static_cast<float>(static_cast<std::int64_t>(v));
        std::memcpy(values + 4 * j, &f, 4);
      } else {
        std::memcpy(values + w * j, &v, w);  // the low bytes: little-endian
      }
    }
    m.values = {values, elements * w};
  }
  if (reads && in.one_in(16)) {
    m.values.data = nullptr;
    m.faulty = true;
  }
  // the buffers, exactly n_buffers of them
  const void** buffers = arena.pointers(static_cast<std::size_t>(n_buffers));
  buffers[0] = m.validity.data;
  buffers[1] = m.values.data;
  if (src == Storage::Utf8 || src == Storage::LargeUtf8) buffers[2] = m.data.data;
  if (src == Storage::View) {
    std::int64_t* sizes = reinterpret_cast<std::int64_t*>(arena.block(8 * m.variadic.size() + 8));
    for (std::size_t k = 0; k < m.variadic.size(); ++k) {
      sizes[k] = static_cast<std::int64_t>(m.variadic[k].size);
      buffers[2 + k] = m.variadic[k].data;
    }
    if (reads && !m.variadic.empty() && in.one_in(16)) {
      sizes[0] = -1;  // a negative size
      m.faulty = true;
    }
    buffers[n_buffers - 1] = sizes;
  }
  a->n_buffers = n_buffers;
  a->buffers = buffers;
  // faults of the struct itself
  switch (in.one_in(6) ? in.below(6) : 6) {
    case 0: a->release = nullptr; m.faulty = true; break;
    case 1:  // shorter than the rows read (a dictionary's rows are its length)
      if (!dictionary) {
        a->length = need_to - 1;
        m.faulty = true;
      }
      break;
    case 2: a->offset = -1 - static_cast<std::int64_t>(in.below(3)); m.faulty = true; break;
    case 3: a->n_children = 1; m.faulty = true; break;  // children on a leaf
    case 4: a->null_count = -2; m.faulty = true; break;
    case 5:
      if (src != Storage::View) {
        a->n_buffers = n_buffers - 1;  // the buffers list holds more, as an honest one would
        m.faulty = true;
      }
      break;
    default: break;
  }
  return m;
}

// ------------------------------------------------------- the second reading

// The element j of a made array, as the target reads it: null, or a value.
bool is_null(const Made& m, std::int64_t j) {
  return m.nulls_read && !((m.validity.data[j >> 3] >> (j & 7)) & 1);
}

// The text of element j of a text array; false when it lies outside the
// buffers the target made.
bool text_of(const Made& m, std::int64_t j, std::string_view& out) {
  const auto k = static_cast<std::size_t>(j);
  if (m.src == Storage::View) {
    const std::uint8_t* v = m.values.data + 16 * k;
    std::int32_t size, index, at;
    std::memcpy(&size, v, 4);
    if (size < 0) return false;
    if (size <= 12) {
      out = std::string_view(reinterpret_cast<const char*>(v + 4), static_cast<std::size_t>(size));
      return true;
    }
    std::memcpy(&index, v + 8, 4);
    std::memcpy(&at, v + 12, 4);
    if (index < 0 || static_cast<std::size_t>(index) >= m.variadic.size() || at < 0 ||
        static_cast<std::size_t>(at) + static_cast<std::size_t>(size) > m.variadic[static_cast<std::size_t>(index)].size) {
      return false;
    }
    out = std::string_view(reinterpret_cast<const char*>(m.variadic[static_cast<std::size_t>(index)].data) + at,
                           static_cast<std::size_t>(size));
    return true;
  }
  std::int64_t from, to;
  if (m.src == Storage::Utf8) {
    std::int32_t a, b;
    std::memcpy(&a, m.values.data + 4 * k, 4);
    std::memcpy(&b, m.values.data + 4 * k + 4, 4);
    from = a, to = b;
  } else {
    std::memcpy(&from, m.values.data + 8 * k, 8);
    std::memcpy(&to, m.values.data + 8 * k + 8, 8);
  }
  if (from < 0 || to < from || static_cast<std::uint64_t>(to) > m.data.size) return false;
  out = std::string_view(reinterpret_cast<const char*>(m.data.data) + from, static_cast<std::size_t>(to - from));
  return true;
}

// An integer element as a signed value, `big` for a uint64 above INT64_MAX.
std::int64_t int_of(const Made& m, std::int64_t j, bool& big) {
  const std::uint8_t* p = m.values.data + width_of(m.src) * static_cast<std::size_t>(j);
  big = false;
  switch (m.src) {
    case Storage::I8: return static_cast<std::int8_t>(*p);
    case Storage::U8: return *p;
    case Storage::I16: { std::int16_t v; std::memcpy(&v, p, 2); return v; }
    case Storage::U16: { std::uint16_t v; std::memcpy(&v, p, 2); return v; }
    case Storage::I32: { std::int32_t v; std::memcpy(&v, p, 4); return v; }
    case Storage::U32: { std::uint32_t v; std::memcpy(&v, p, 4); return v; }
    case Storage::I64: { std::int64_t v; std::memcpy(&v, p, 8); return v; }
    default: {
      std::uint64_t v;
      std::memcpy(&v, p, 8);
      big = v > static_cast<std::uint64_t>(INT64_MAX);
      return static_cast<std::int64_t>(v);
    }
  }
}

int member_of(std::string_view t) {
  for (int k = 0; k < kSide.count; ++k) {
    if (t == kMembers[k]) return k;
  }
  return -1;
}

// One field of one row as the target reads it: false when the field cannot
// hold it (a null, a value out of range, a view outside its buffers).
struct Source {
  const Field* field;
  Made made;
  bool dictionary = false;
  Made dict;
  char unit = 'u';
  bool faulty = false;  // made with a fault of its own or its dictionary's
  bool typed = false;   // its type holds the field's kind
  bool bad = false;     // faulty, not typed, or with a value the field cannot hold
};

bool expect(const Source& c, std::int64_t j, Row& out) {
  const Made& m = c.made;
  if (is_null(m, j)) return false;
  const Field& f = *c.field;
  std::string_view text;
  if (c.dictionary) {
    bool big;
    const std::int64_t index = int_of(m, j, big);
    const std::int64_t entries = c.dict.array->length;
    if (big || index < 0 || index >= entries) return false;
    const std::int64_t e = c.dict.array->offset + index;
    if (is_null(c.dict, e) || !text_of(c.dict, e, text)) return false;
    if (f.kind == Kind::Text) {
      out.text = Text{text.data(), text.size()};
      return moxen::core::is_utf8(text);
    }
    const int member = member_of(text);
    if (member < 0) return false;
    out.side = static_cast<std::uint8_t>(member);
    return true;
  }
  switch (f.kind) {
    case Kind::Text:
      if (!text_of(m, j, text)) return false;
      out.text = Text{text.data(), text.size()};
      return moxen::core::is_utf8(text);
    case Kind::Enum: {
      if (m.src == Storage::Utf8 || m.src == Storage::LargeUtf8 || m.src == Storage::View) {
        if (!text_of(m, j, text)) return false;
        const int member = member_of(text);
        if (member < 0) return false;
        out.side = static_cast<std::uint8_t>(member);
        return true;
      }
      bool big;
      const std::int64_t v = int_of(m, j, big);
      if (big || v < 0 || v >= kSide.count) return false;
      out.side = static_cast<std::uint8_t>(v);
      return true;
    }
    case Kind::Float64: {
      if (m.src == Storage::F64 || m.src == Storage::F32) {
        if (m.src == Storage::F64) {
          std::memcpy(&out.real, m.values.data + 8 * static_cast<std::size_t>(j), 8);
        } else {
          float v;
          std::memcpy(&v, m.values.data + 4 * static_cast<std::size_t>(j), 4);
          out.real = v;
        }
        return true;
      }
      bool big;
      const std::int64_t v = int_of(m, j, big);
      // Exactly a double: at most 53 significant bits.
      const std::uint64_t magnitude = big ? static_cast<std::uint64_t>(v)
                                          : v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
      if (magnitude != 0 && std::bit_width(magnitude) - std::countr_zero(magnitude) > 53) return false;
      out.real = big ? static_cast<double>(static_cast<std::uint64_t>(v)) : static_cast<double>(v);
      return true;
    }
    case Kind::Int64: {
      bool big;
      out.count = int_of(m, j, big);
      return !big;
    }
    case Kind::Int32: {
      bool big;
      const std::int64_t v = int_of(m, j, big);
      if (big || v < INT32_MIN || v > INT32_MAX) return false;
      out.small = static_cast<std::int32_t>(v);
      return true;
    }
    case Kind::DateTime: {
      std::int64_t v;
      std::memcpy(&v, m.values.data + 8 * static_cast<std::size_t>(j), 8);
      const std::int64_t per = c.unit == 's' ? 1 : c.unit == 'm' ? 1000 : c.unit == 'u' ? 1000000 : 1000000000;
      std::int64_t seconds = v / per, rest = v % per;
      if (rest < 0) rest += per, seconds -= 1;
      if (seconds < kMinSeconds || seconds > kMaxSeconds) return false;
      out.when = Instant{seconds, static_cast<std::uint32_t>(rest * (1000000000 / per))};
      return true;
    }
  }
  return false;
}

bool same(const Row& a, const Row& b, const Field& f) {
  switch (f.kind) {
    case Kind::Text: return a.text.size == b.text.size && std::memcmp(a.text.data, b.text.data, a.text.size) == 0;
    case Kind::Float64: return std::memcmp(&a.real, &b.real, 8) == 0;
    case Kind::Int64: return a.count == b.count;
    case Kind::Int32: return a.small == b.small;
    case Kind::DateTime: return a.when.seconds == b.when.seconds && a.when.nanos == b.when.nanos;
    case Kind::Enum: return a.side == b.side;
  }
  return false;
}

// -------------------------------------------------------------- formats

struct Format {
  const char* text;
  Storage src;
  char unit;
};
constexpr Format kFormats[] = {
    {"c", Storage::I8, 0},         {"C", Storage::U8, 0},         {"s", Storage::I16, 0},        {"S", Storage::U16, 0},
    {"i", Storage::I32, 0},        {"I", Storage::U32, 0},        {"l", Storage::I64, 0},        {"L", Storage::U64, 0},
    {"f", Storage::F32, 0},        {"g", Storage::F64, 0},        {"u", Storage::Utf8, 0},       {"U", Storage::LargeUtf8, 0},
    {"vu", Storage::View, 0},      {"tss:UTC", Storage::Timestamp, 's'}, {"tsm:UTC", Storage::Timestamp, 'm'},
    {"tsu:Etc/GMT", Storage::Timestamp, 'u'}, {"tsn:UTC", Storage::Timestamp, 'n'}, {"tsu:", Storage::Other, 0},
    {"tsm:Asia/Tokyo", Storage::Other, 0}, {"z", Storage::Other, 0}, {"n", Storage::Other, 0},
};

// The formats each field kind reads (a timestamp's storage is int64).
bool reads(Kind kind, Storage src) {
  const bool integer = src <= Storage::U64;
  const bool text = src == Storage::Utf8 || src == Storage::LargeUtf8 || src == Storage::View;
  switch (kind) {
    case Kind::Text: return text;
    case Kind::Float64: return integer || src == Storage::F32 || src == Storage::F64;
    case Kind::Int64:
    case Kind::Int32: return integer;
    case Kind::Enum: return integer || text;
    case Kind::DateTime: return src == Storage::Timestamp;
  }
  return false;
}

ArrowSchema* schema_of(Arena& arena, const char* format, const char* name) {
  auto* s = arena.schemas.emplace_back(std::make_unique<ArrowSchema>()).get();
  *s = ArrowSchema{format, name, nullptr, 0, 0, nullptr, nullptr, released_schema, nullptr};
  return s;
}

void* allocate(std::size_t size) { return std::malloc(size); }
void release(void* p) { std::free(p); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  Input in(bytes, size);
  Arena arena;
  const auto rows = static_cast<std::int64_t>(in.below(9));
  const auto batch_offset = static_cast<std::int64_t>(in.below(3));
  bool batch_faulty = false;   // a fault of the schema or the batch
  bool refusal_expected = false;  // a fault the import must refuse, wherever it is

  // The bound columns, in a rotated order, and a column no field reads.
  std::vector<Source> columns(kN);
  const unsigned rotate = in.below(kN);
  const int missing = in.one_in(12) ? static_cast<int>(in.below(kN)) : -1;
  const int twice = in.one_in(12) ? static_cast<int>(in.below(kN)) : -1;
  std::vector<ArrowSchema*> child_schemas;
  std::vector<ArrowArray*> child_arrays;
  std::vector<int> field_of_child;
  for (std::size_t k = 0; k < kN; ++k) {
    const std::size_t c = (k + rotate) % kN;
    Source& col = columns[c];
    col.field = &kFields[c];
    // Mostly a format the field reads; sometimes any.
    Format format = kFormats[in.below(std::size(kFormats))];
    for (int tries = 0; tries < 4 && !reads(col.field->kind, format.src) && !in.one_in(8); ++tries) {
      format = kFormats[in.below(std::size(kFormats))];
    }
    const bool can_index = format.src <= Storage::U64 && (col.field->kind == Kind::Text || col.field->kind == Kind::Enum);
    col.dictionary = can_index && in.one_in(3);
    Storage values = Storage::Utf8;
    if (col.dictionary) values = std::array{Storage::Utf8, Storage::LargeUtf8, Storage::View}[in.below(3)];
    col.typed = col.dictionary || reads(col.field->kind, format.src);
    if (!col.typed) refusal_expected = true;
    col.unit = format.unit;
    const std::int64_t extra = in.below(3);
    const std::int64_t child_offset = in.below(3);
    const Storage storage = format.src == Storage::Timestamp ? Storage::I64 : format.src == Storage::Other ? Storage::I32 : format.src;
    col.made = make_array(in, arena, storage, batch_offset + rows + extra, child_offset, batch_offset,
                          batch_offset + rows, false);
    col.faulty = col.made.faulty;
    ArrowSchema* s = schema_of(arena, format.text, col.field->name);
    if (col.dictionary) {
      const auto entries = static_cast<std::int64_t>(in.below(5));
      col.dict = make_array(in, arena, values, entries, in.below(2), 0, entries, true);
      col.faulty = col.faulty || col.dict.faulty;
      s->dictionary = schema_of(arena, values == Storage::Utf8 ? "u" : values == Storage::LargeUtf8 ? "U" : "vu", nullptr);
      col.made.array->dictionary = col.dict.array;
      if (in.one_in(16)) {
        col.made.array->dictionary = nullptr;  // a dictionary column without its dictionary
        col.faulty = true;
      }
      // Every entry of an enumeration's dictionary is read, used or not.
      if (col.field->kind == Kind::Enum && !col.dict.faulty) {
        const std::int64_t first = col.dict.array->offset;
        for (std::int64_t e = first; e < first + col.dict.array->length; ++e) {
          std::string_view t;
          if (!is_null(col.dict, e) && !text_of(col.dict, e, t)) col.faulty = true;
        }
      }
    }
    if (static_cast<int>(c) == missing) s->name = "other";
    child_schemas.push_back(s);
    child_arrays.push_back(col.made.array);
    field_of_child.push_back(static_cast<int>(c));
    if (static_cast<int>(c) == twice) {
      child_schemas.push_back(schema_of(arena, "n", col.field->name));
      child_arrays.push_back(nullptr);
      field_of_child.push_back(-1);
    }
  }
  if (missing >= 0 || twice >= 0) batch_faulty = true;
  if (in.one_in(2)) {  // a column no field reads: never looked at
    child_schemas.push_back(schema_of(arena, "+l", "extra"));
    child_arrays.push_back(nullptr);
    field_of_child.push_back(-1);
  }
  ArrowSchema* top = schema_of(arena, "+s", "");
  top->n_children = static_cast<std::int64_t>(child_schemas.size());
  top->children = child_schemas.data();
  if (in.one_in(24)) {
    top->format = "+l";
    batch_faulty = true;
  }

  ArrowArray batch{rows, 0, batch_offset, 1, top->n_children, nullptr, child_arrays.data(), nullptr, released_array,
                   nullptr};
  const void** top_buffers = arena.pointers(1);
  top_buffers[0] = nullptr;
  batch.buffers = top_buffers;
  bool null_row = false;
  if (in.one_in(8)) {
    const std::size_t n = static_cast<std::size_t>(batch_offset + rows + 7) / 8;
    std::uint8_t* bits = arena.block(n);
    for (std::size_t k = 0; k < n; ++k) bits[k] = in.one_in(2) ? in.byte() : 0xff;
    top_buffers[0] = bits;
    batch.null_count = in.one_in(2) ? -1 : 1;
    for (std::int64_t i = batch_offset; i < batch_offset + rows; ++i) null_row |= !((bits[i >> 3] >> (i & 7)) & 1);
  }
  switch (in.one_in(10) ? in.below(4) : 4) {
    case 0: batch.n_buffers = 2; batch_faulty = true; break;
    case 1: batch.n_children -= 1; batch_faulty = true; break;
    case 2: batch.length = -1; batch_faulty = true; break;
    case 3: batch.offset = INT64_MAX; batch_faulty = true; break;
    default: break;
  }
  const std::int64_t rows_done = in.below(2) ? static_cast<std::int64_t>(in.below(100)) : 0;
  const std::int64_t chunk = 1 + in.below(4);

  // What the target reads in the batch, field by field and row by row.
  std::vector<Row> expected(static_cast<std::size_t>(rows));
  bool every_value_held = !null_row;
  bool any_faulty_column = false;
  for (Source& col : columns) {
    any_faulty_column |= col.faulty;
    col.bad = col.faulty || !col.typed;
    if (batch_faulty || col.bad) continue;
    for (std::int64_t i = 0; i < rows; ++i) {
      const std::int64_t j = col.made.array->offset + batch_offset + i;
      if (!expect(col, j, expected[static_cast<std::size_t>(i)])) col.bad = true;
    }
    if (col.bad) every_value_held = false;
  }

  // The import.
  Refusal refusal;
  Bound bound;
  Batch checked;
  bool accepted = bind(bound, kShape, *top, Memory{allocate, release}, refusal);
  bool checked_made = false;
  std::vector<Row> decoded(static_cast<std::size_t>(rows > 0 ? rows : 0));
  if (accepted) {
    accepted = check_batch(bound, batch, rows_done, checked, refusal);
    checked_made = true;
  }
  for (std::int64_t from = 0; accepted && from < rows; from += chunk) {
    const std::int64_t to = std::min(rows, from + chunk);
    accepted = decode_rows(bound, checked, from, to, reinterpret_cast<unsigned char*>(&decoded[from]), refusal);
  }
  if (checked_made) free_batch(bound, checked);

  // The oracle.
  if (accepted) {
    require(!batch_faulty && !any_faulty_column && !refusal_expected && every_value_held);
    for (const Source& col : columns) {
      for (std::int64_t i = 0; i < rows; ++i) {
        require(same(decoded[static_cast<std::size_t>(i)], expected[static_cast<std::size_t>(i)], *col.field));
      }
    }
    return 0;
  }
  const std::size_t length = strnlen(refusal.message, sizeof refusal.message);
  require(length > 0 && length < sizeof refusal.message);
  if (refusal.column != nullptr) {
    const Source* named = nullptr;
    for (const Source& col : columns) {
      if (col.field->name == refusal.column) named = &col;
    }
    require(named != nullptr && (batch_faulty || named->bad));
    const std::string quoted = std::string("'") + refusal.column + "'";
    require(std::strstr(refusal.message, quoted.c_str()) != nullptr);
  }
  if (refusal.column == nullptr) require(batch_faulty || null_row);
  if (refusal.row >= 0) require(refusal.row >= rows_done && refusal.row < rows_done + rows);
  if (refusal.shows) require(refusal.shown_at <= length && refusal.shown_size <= kShownBytes);
  // A batch made with no fault, of columns whose every value the field
  // holds, is not refused.
  require(batch_faulty || any_faulty_column || refusal_expected || !every_value_held);
  return 0;
}
