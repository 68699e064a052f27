// Rows of moxen's public structs to Arrow, without the interpreter: the
// export's schema, and each batch built from rows already read, one encoder
// per storage a field goes out as (storage.hpp). out.cpp reads the records
// into rows and hands the results to the consumer.
//
// Every struct handed out (the top one, each column, each dictionary) holds
// one reference to the one block it lives in, so a consumer may move any of
// them out and release it after its parent, from any thread: their release
// callbacks touch no Python object.
#pragma once

#include "arrow/abi.hpp"
#include "arrow/batch_plan.hpp"
#include "arrow/fields.hpp"
#include "arrow/storage.hpp"

#include <cstddef>
#include <cstdint>

namespace moxen::arrow {

// A record's columns as the export writes them: one per field, in order.
struct OutShape {
  RowShape row;
  OutType types[kMaxColumns];
};

// A struct schema of one column per field into `*out`; false when memory
// runs out (`*out` then untouched).
bool make_schema(const OutShape& shape, Memory memory, ArrowSchema* out) noexcept;

// The text bytes of a batch's text columns as its rows are taken: totals
// column k is field fields[k]. utf8 and view columns hold at most
// kUtf8Bytes, large_utf8 columns any number.
struct BatchTexts {
  std::size_t fields[kMaxColumns];
  TextTotals totals;
};
BatchTexts start_texts(const OutShape& shape) noexcept;

// A batch of `n` rows (row i at rows + i * struct_size) into `*out`, sized
// for `texts`, the totals of these rows' texts. false when memory runs out
// (`*out` then untouched).
bool make_batch(const OutShape& shape, const unsigned char* rows, std::int64_t n, const BatchTexts& texts,
                Memory memory, ArrowArray* out) noexcept;

}  // namespace moxen::arrow
