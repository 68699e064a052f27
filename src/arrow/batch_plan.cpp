// The export's batch cut and block layout (batch_plan.hpp).
#include "arrow/batch_plan.hpp"

#include <cstring>

namespace moxen::arrow {

// Two passes: every column is checked before one total grows, so a refused row leaves the totals
// as they were. With a limit of 2147483647 and 2147483640 bytes taken, a text of 7 bytes fits and
// one of 8 is refused.
int take_row(TextTotals& totals, const std::uint64_t* sizes) noexcept {
  for (std::size_t c = 0; c < totals.n; ++c) {
    // bytes[c] <= limit[c] always, so the subtraction cannot wrap.
    if (sizes[c] > totals.limit[c] - totals.bytes[c]) return static_cast<int>(c);
  }
  for (std::size_t c = 0; c < totals.n; ++c) totals.bytes[c] += sizes[c];
  return -1;
}

std::size_t plan_block(std::size_t header, const Field* fields, const OutType* types, std::size_t n,
                       std::size_t rows, const std::uint64_t* text_bytes, std::size_t (*at)[3]) noexcept {
  // Each term added is below kMost and so is the sum before it: no sum wraps.
  constexpr std::size_t kMost = SIZE_MAX / 4;
  // Keeps the widest per-row product, the 16-byte views, below kMost.
  if (rows >= kMost / 16) return 0;
  std::size_t size = aligned(header);
  for (std::size_t c = 0; c < n; ++c) {
    at[c][0] = size;
    at[c][1] = at[c][2] = 0;
    switch (fields[c].kind) {
      case Kind::Text:
        // Offsets need one entry more than rows, since each text ends where the next begins: 3
        // utf8 rows take 16 bytes, padded to 64. Views have no extra entry.
        size += aligned(types[c].storage == Storage::View        ? rows * 16
                        : types[c].storage == Storage::LargeUtf8 ? (rows + 1) * 8
                                                                 : (rows + 1) * 4);
        // Tested before the cast, which could cut off high bits where size_t is 32 bits wide.
        if (text_bytes[c] >= kMost) return 0;
        at[c][1] = size;
        size += aligned(static_cast<std::size_t>(text_bytes[c]));
        if (types[c].storage == Storage::View) {
          at[c][2] = size;
          size += aligned(8);
        }
        break;
      case Kind::Float64:
      case Kind::Int64:
      case Kind::DateTime: size += aligned(rows * 8); break;
      case Kind::Int32: size += aligned(rows * 4); break;
      case Kind::Enum: {
        // One byte per row for the index; the dictionary after it depends on the members, not on
        // the rows.
        size += aligned(rows);
        const Enum& e = *fields[c].enumeration;
        std::size_t names = 0;
        for (int m = 0; m < e.count; ++m) names += std::strlen(e.members[m]);
        at[c][1] = size;
        size += aligned((static_cast<std::size_t>(e.count) + 1) * 4);
        at[c][2] = size;
        size += aligned(names);
        break;
      }
    }
    // Once per column is enough: a column adds at most three terms, which fit in the room left
    // above kMost.
    if (size >= kMost) return 0;
  }
  return size;
}

}  // namespace moxen::arrow
