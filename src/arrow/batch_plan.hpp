// How the export cuts its records into batches and lays a batch out in
// memory, without the interpreter: a batch ends before the row whose text
// would take a utf8 or view column past its 32-bit offsets, and its block holds the
// structs, then each column's buffers sized for the batch's own rows.
#pragma once

#include "arrow/fields.hpp"
#include "arrow/storage.hpp"

#include <cstddef>
#include <cstdint>

namespace moxen::arrow {

// The most text bytes a utf8 column's 32-bit offsets reach, or a view's.
inline constexpr std::uint64_t kUtf8Bytes = 2147483647;
// No limit: a large_utf8 column, or a column that is not text.
inline constexpr std::uint64_t kNoLimit = UINT64_MAX;

// The text bytes of each column of a batch as its rows are taken.
struct TextTotals {
  std::size_t n;                     // columns
  std::uint64_t limit[kMaxColumns];  // the most bytes each column holds
  std::uint64_t bytes[kMaxColumns];  // of the rows taken so far
};

// Takes a row whose column c has texts of sizes[c] bytes (0 for a column
// that is not text): -1 with every total grown, or the first column the row
// would take past its limit, and then no total changed.
int take_row(TextTotals& totals, const std::uint64_t* sizes) noexcept;

inline constexpr std::size_t kAlign = 64;
constexpr std::size_t aligned(std::size_t n) noexcept { return (n + kAlign - 1) / kAlign * kAlign; }

// Where a batch's buffers go in its block: `header` bytes of structs first,
// then for each field its buffers after the validity bitmap (which no
// column has) at at[c][0], at[c][1] and at[c][2], each aligned to kAlign:
//   text as utf8 or large_utf8: offsets, bytes;
//   text as utf8_view: the views, the bytes, the one data buffer's size;
//   an enumeration: its indices, its dictionary's offsets and member names;
//   anything else: its values.
// A buffer a column does not have is at 0. `types[c]` is how field c goes
// out. The block's size, or 0 when it passes SIZE_MAX / 4.
std::size_t plan_block(std::size_t header, const Field* fields, const OutType* types, std::size_t n,
                       std::size_t rows, const std::uint64_t* text_bytes, std::size_t (*at)[3]) noexcept;

}  // namespace moxen::arrow
