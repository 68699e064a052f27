// Arrow data to rows of moxen's public structs, without the interpreter: the
// import's checks of a foreign schema and of each of its batches, and the
// decoding of their columns into rows. from_arrow() and iter_batches()
// (in.cpp) run every schema and batch through these, and so does the
// bridge's fuzz target.
//
// Nothing from outside is trusted: every struct is checked for what the C
// Data Interface lets a consumer check (lengths and offsets, the buffer
// count of each format, offsets ascending and in range, view buffers and
// their sizes, dictionary indices) before a byte is read, and every value for
// what the record's field holds. Every check returns false with a Refusal
// (what, where, which value), which the entry point raises, and only it.
#pragma once

#include "arrow/abi.hpp"
#include "arrow/fields.hpp"
#include "arrow/storage.hpp"

#include <cstddef>
#include <cstdint>

namespace moxen::arrow {

// ------------------------------------------------------------- refusals

// The exception a refusal is raised as.
enum class Failure : std::uint8_t { Type, Value, Runtime, NoMemory };

// The bytes of a refused text that a message shows.
inline constexpr std::size_t kShownBytes = 64;

struct Refusal {
  Failure failure;
  const char* column;  // the field whose column is refused; nullptr for the schema, the batch or the stream
  std::int64_t row;    // the refused row, counted over the whole input; -1 when none
  char message[1024];  // the message, less the shown text
  // A text the message shows at message + shown_at, as Python's repr shows
  // it (a str when the whole text is UTF-8, else bytes), then "..." when cut.
  bool shows;
  bool shown_utf8;
  bool shown_cut;
  std::size_t shown_at;
  std::size_t shown_size;
  char shown[kShownBytes];
};

// Fills `r` and returns false: the message is `format` with the arguments.
[[gnu::cold]] bool refuse(Refusal& r, Failure failure, const char* column, std::int64_t row, const char* format,
                          ...) __attribute__((format(printf, 5, 6)));
// "column 'code', row 3: <value>: <rest>": a value of a row refused with a
// text shown first; `detail` starts with the value's %s, the arguments are
// those of the rest. false.
[[gnu::cold]] bool refuse_showing(Refusal& r, const char* column, std::int64_t row, const Text& value,
                                  const char* detail, ...);

// -------------------------------------------------------- the schema

struct Binding {
  const Field* field;
  std::int64_t child;  // index among the schema's children
  Storage src;         // the column's storage (for a dictionary, its indices)
  Storage values;      // a dictionary's values, Storage::Other when not one
  char unit;           // a timestamp's unit: s, m, u or n
};

// A schema whose columns are bound to the fields of a record.
struct Bound {
  RowShape shape;
  const ArrowSchema* schema;
  Binding bindings[kMaxColumns];
  Memory memory;
};

// Binds each field of `shape` to the one column of its name in `schema` (a
// struct of columns), checking that the column's type holds the field's
// kind. `schema` must outlive `out`. false with the refusal.
bool bind(Bound& out, const RowShape& shape, const ArrowSchema& schema, Memory memory, Refusal& refusal);

// "UTC" and its aliases that mean UTC in an Arrow timestamp's zone.
bool is_utc_zone(const char* zone);

// ------------------------------------------------------------ a batch

// A column as checked: its storage and where row 0 of the batch lies.
struct CheckedColumn {
  const ArrowArray* array;
  std::int64_t base;        // element index of the batch's row 0 in this array's buffers
  const void* validity;     // NULL when there are no nulls
  const void* values;       // buffers[1]
  const char* data;         // buffers[2] of utf8 and large utf8
  std::int64_t n_variadic;  // string view: data buffers
  const std::int64_t* variadic_sizes;
};

struct Batch {
  std::int64_t rows;
  std::int64_t rows_done;  // rows of the input before this batch
  CheckedColumn columns[kMaxColumns];
  CheckedColumn dictionaries[kMaxColumns];
  // Enumeration from a dictionary: member value per dictionary entry, -1
  // when the entry is no member, -2 when it is null.
  std::int8_t* enum_of_entry[kMaxColumns];
};

// Checks `array` as a batch of the bound schema whose row 0 is row
// `rows_done` of the input, and fills `out`. false with the refusal; either
// way free_batch(out) once done with it. Reads `array`, never releases it.
bool check_batch(const Bound& bound, const ArrowArray& array, std::int64_t rows_done, Batch& out,
                 Refusal& refusal);
void free_batch(const Bound& bound, Batch& batch);

// Decodes rows [from, to) of a checked batch into `rows`, row i at
// rows + (i - from) * struct_size, every field of them, checked for all that
// moxen's makers check (texts are UTF-8), so that a maker refuses none of
// them. false with the refusal. Texts point into the batch's buffers.
bool decode_rows(const Bound& bound, const Batch& batch, std::int64_t from, std::int64_t to, unsigned char* rows,
                 Refusal& refusal);

}  // namespace moxen::arrow
