// The export's batches from made-up rows, without the interpreter: every
// value of every column where the C Data Interface says it is, in each
// storage a consumer may ask for, over enough rows that the encoders go on
// from one tile of rows to the next; and the one block freed once, after
// the last struct that holds it.
#include "arrow/encode.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace moxen::arrow {
namespace {

struct Row {
  Text code;
  double price;
  std::int32_t count;
  std::uint8_t side;
  Instant at;
};

constexpr const char* kMembers[] = {"Long", "Short"};
constexpr Enum kSide{"Side", 0, 2, kMembers};
// The order here is the column index used everywhere below: shape_of fills its types by it, and
// batch.children follows it.
constexpr Field kFields[] = {{"code", Kind::Text, nullptr, offsetof(Row, code)},
                             {"price", Kind::Float64, nullptr, offsetof(Row, price)},
                             {"count", Kind::Int32, nullptr, offsetof(Row, count)},
                             {"side", Kind::Enum, &kSide, offsetof(Row, side)},
                             {"at", Kind::DateTime, nullptr, offsetof(Row, at)}};
constexpr std::size_t kColumns = sizeof kFields / sizeof kFields[0];

// Rows enough for several tiles of 240 KiB of rows.
constexpr std::int64_t kRows = 5000;

// Shared by the tests, so each has to bring it back to zero. A block left allocated shows as 1,
// and one freed twice as -1.
int g_blocks = 0;  // allocated and not yet freed
void* counted_allocate(std::size_t n) {
  ++g_blocks;
  return std::malloc(n);
}
void counted_free(void* p) {
  --g_blocks;
  std::free(p);
}
constexpr Memory kCounted{counted_allocate, counted_free};

// Row i: a text of i % 21 bytes (so both sides of a view's 12 inline
// bytes), whose bytes shift with i; a date-time that is before the epoch,
// in a leap second or neither.
struct Rows {
  // Owns the bytes that the rows point into. The vector gets its full size at construction and is
  // not resized, since a short string may keep its characters inside the string object, and moving
  // it would leave the row's pointer dangling. A copied Rows would still point into the original's
  // texts.
  std::vector<std::string> texts;
  std::vector<Row> rows;

  Rows() : texts(kRows), rows(kRows) {
    for (std::int64_t i = 0; i < kRows; ++i) {
      std::string& t = texts[i];
      // Row 13 gets the 13 letters "NOPQRSTUVWXYZ", the first text too long to be inline in a
      // view; rows 0, 21, 42 and so on get empty texts.
      for (std::int64_t k = 0; k < i % 21; ++k) t.push_back(static_cast<char>('A' + (i + k) % 26));
      const std::int64_t seconds = i % 3 == 0 ? -86400 * (i + 1) : 1700000000 + i;
      // A leap second is marked by nanos of a billion or more. The other rows stay far below that,
      // at most 4999 * 1001 = 5003999.
      const std::uint32_t nanos = i % 3 == 2 ? 1000000000u + 123456789u : static_cast<std::uint32_t>(i * 1001);
      rows[i] = Row{{t.data(), t.size()}, i * 0.25, static_cast<std::int32_t>(-i), static_cast<std::uint8_t>(i % 2),
                    {seconds, nanos}};
    }
  }
  const unsigned char* bytes() const { return reinterpret_cast<const unsigned char*>(rows.data()); }
};

struct Case {
  const char* name;
  Storage text;
  char unit;
};
constexpr Case kCases[] = {
    {"utf8, microseconds", Storage::Utf8, 'u'},
    {"large_utf8, nanoseconds", Storage::LargeUtf8, 'n'},
    {"utf8_view", Storage::View, 'u'},
};

OutShape shape_of(const Case& c) {
  OutShape shape{{"Row", kFields, kColumns, sizeof(Row)}, {}};
  shape.types[0] = {c.text, 0};
  shape.types[1] = {Storage::F64, 0};
  shape.types[2] = {Storage::I32, 0};
  shape.types[3] = {Storage::I8, 0};
  shape.types[4] = {Storage::Timestamp, c.unit};
  return shape;
}

// The texts of the rows, totalled as the stream takes them.
BatchTexts totals_of(const OutShape& shape, const Rows& r) {
  BatchTexts texts = start_texts(shape);
  for (const Row& row : r.rows) {
    // One size per text column, and code is the only one. The rows total 238 * 210 + 1 = 49981
    // bytes, so every row fits in one batch even with 32-bit offsets.
    const std::uint64_t sizes[] = {row.code.size};
    EXPECT_EQ(take_row(texts.totals, sizes), -1);
  }
  return texts;
}

template <class T>
T value(const ArrowArray* a, std::int64_t buffer, std::int64_t i) {
  T v;
  // Copies the bytes out, so the buffer needs no particular alignment for T. The array's own
  // offset is not added: i counts from the start of the buffer.
  std::memcpy(&v, static_cast<const unsigned char*>(a->buffers[buffer]) + i * sizeof(T), sizeof v);
  return v;
}

std::string text_at(const ArrowArray* a, Storage storage, std::int64_t i) {
  // Buffer 2 holds text bytes in all three storages; for views it is the data buffer of the long
  // texts.
  const auto* data = static_cast<const char*>(a->buffers[2]);
  if (storage == Storage::Utf8) {
    // Row i ends where row i + 1 begins, so the last row reads one offset more than there are
    // rows.
    const auto from = value<std::int32_t>(a, 1, i), to = value<std::int32_t>(a, 1, i + 1);
    return std::string(data + from, to - from);
  }
  if (storage == Storage::LargeUtf8) {
    const auto from = value<std::int64_t>(a, 1, i), to = value<std::int64_t>(a, 1, i + 1);
    return std::string(data + from, to - from);
  }
  // A view is 16 bytes: a 4-byte length, then either up to 12 bytes of text, or a 4-byte prefix, a
  // buffer index and an offset into that buffer.
  const auto* view = static_cast<const unsigned char*>(a->buffers[1]) + 16 * i;
  std::int32_t length, buffer, offset;
  std::memcpy(&length, view, 4);
  if (length <= 12) {
    for (int k = length; k < 12; ++k) EXPECT_EQ(view[4 + k], 0) << "row " << i << ": inline padding";
    return std::string(reinterpret_cast<const char*>(view + 4), length);
  }
  std::memcpy(&buffer, view + 8, 4);
  std::memcpy(&offset, view + 12, 4);
  EXPECT_EQ(buffer, 0);
  const std::string whole(data + offset, length);
  EXPECT_EQ(std::memcmp(view + 4, whole.data(), 4), 0) << "row " << i << ": prefix";
  return whole;
}

TEST(Encode, EveryValueOfEveryColumnInEachStorage) {
  const Rows r;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const OutShape shape = shape_of(c);
    ArrowArray batch;
    ASSERT_TRUE(make_batch(shape, r.bytes(), kRows, totals_of(shape, r), kCounted, &batch));
    ASSERT_EQ(batch.length, kRows);
    ASSERT_EQ(batch.n_children, static_cast<std::int64_t>(kColumns));
    const ArrowArray* code = batch.children[0];
    const ArrowArray* price = batch.children[1];
    const ArrowArray* count = batch.children[2];
    const ArrowArray* side = batch.children[3];
    const ArrowArray* at = batch.children[4];
    for (const ArrowArray* a : {code, price, count, side, at}) EXPECT_EQ(a->length, kRows);

    // Only texts over 12 bytes go to the data buffer: 238 cycles of 13 + ... + 20 = 132 bytes make
    // 31416, which the view column's last buffer must report.
    std::uint64_t long_bytes = 0;
    for (std::int64_t i = 0; i < kRows; ++i) {
      const Row& row = r.rows[i];
      ASSERT_EQ(text_at(code, c.text, i), r.texts[i]) << "row " << i;
      if (row.code.size > 12) long_bytes += row.code.size;
      ASSERT_EQ(value<double>(price, 1, i), row.price) << "row " << i;
      ASSERT_EQ(value<std::int32_t>(count, 1, i), row.count) << "row " << i;
      ASSERT_EQ(value<std::int8_t>(side, 1, i), row.side) << "row " << i;
      const std::int64_t nanos = row.at.nanos % 1000000000;  // a leap second as second 59
      // Row 2 in microseconds: 1700000002 * 1000000 + 123456. Before the epoch the fraction still
      // counts forward: row 3, at -345600 s and 3003 ns, gives -345599999997.
      const std::int64_t expected =
          c.unit == 'n' ? row.at.seconds * 1000000000 + nanos : row.at.seconds * 1000000 + nanos / 1000;
      ASSERT_EQ(value<std::int64_t>(at, 1, i), expected) << "row " << i;
    }
    if (c.text == Storage::View) {
      // Validity, views, one data buffer, and the sizes of the data buffers.
      ASSERT_EQ(code->n_buffers, 4);
      EXPECT_EQ(value<std::int64_t>(code, 3, 0), static_cast<std::int64_t>(long_bytes));
    } else {
      ASSERT_EQ(code->n_buffers, 3);
    }
    ASSERT_NE(side->dictionary, nullptr);
    EXPECT_EQ(side->dictionary->length, 2);
    // The third offset, 4 + 5 = 9, is the end of the last member name and so the length of them
    // all.
    EXPECT_EQ(std::string(static_cast<const char*>(side->dictionary->buffers[2]),
                          value<std::int32_t>(side->dictionary, 1, 2)),
              "LongShort");
    batch.release(&batch);
    EXPECT_EQ(batch.release, nullptr);
    EXPECT_EQ(g_blocks, 0);
  }
}

TEST(Encode, AColumnMovedOutOutlivesItsBatch) {
  const Rows r;
  const OutShape shape = shape_of(kCases[0]);
  ArrowArray batch;
  ASSERT_TRUE(make_batch(shape, r.bytes(), kRows, totals_of(shape, r), kCounted, &batch));
  ArrowArray code = *batch.children[0];
  // In the C Data Interface a struct is moved by copying it and clearing the source's release.
  // Without this, the batch would release the column as well, and the copy would then release it
  // again.
  batch.children[0]->release = nullptr;  // moved out
  batch.release(&batch);
  // The moved column still holds the one block, so its text must stay readable until its own
  // release.
  EXPECT_EQ(g_blocks, 1);
  EXPECT_EQ(text_at(&code, Storage::Utf8, kRows - 1), r.texts[kRows - 1]);
  code.release(&code);
  EXPECT_EQ(g_blocks, 0);
}

TEST(Encode, NoMemoryLeavesTheBatchUntouched) {
  const Rows r;
  const OutShape shape = shape_of(kCases[0]);
  constexpr Memory kNone{[](std::size_t) -> void* { return nullptr; }, std::free};
  ArrowArray batch{};
  // A length no batch can have, so any write to the struct before the failed allocation is
  // reported would show.
  batch.length = -7;
  EXPECT_FALSE(make_batch(shape, r.bytes(), kRows, totals_of(shape, r), kNone, &batch));
  EXPECT_EQ(batch.length, -7);
  EXPECT_EQ(batch.release, nullptr);
}

}  // namespace
}  // namespace moxen::arrow
