// The four trading records as moxen stores them inside its instances.
//
// Each record's fields are one list in moxen.h (kind, name, documentation);
// the struct below, the getters of its class and the checks of the C
// interface are all made from that list. A record is immutable: the C
// interface fills it once, in a new instance, and nothing changes it after.
//
// All-zero memory is a valid record (what an instance holds when it was
// allocated by anything but moxen): empty texts, the first member of every
// enumeration, 0 for numbers and the epoch for date-times.
#pragma once

#include "types/lists.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <tuple>

#include "types/enums.hpp"

namespace moxen::types {

// Owned UTF-8 text. Up to kInline bytes live in the record itself; longer
// texts in one block of exactly their size, allocated with PyMem_Malloc (so
// assign and the destructor need the interpreter lock).
class Text {
 public:
  static constexpr std::size_t kInline = 16;

  Text() noexcept : size_(0) {}
  Text(const Text&) = delete;
  Text& operator=(const Text&) = delete;
  ~Text() {
    if (size_ > kInline) PyMem_Free(heap_);
  }

  std::string_view view() const noexcept { return {size_ > kInline ? heap_ : inline_, size_}; }

  // Copies `bytes` into an empty text; false, with the text left empty, when
  // the copy cannot be allocated.
  bool assign(std::string_view bytes) noexcept {
    const std::size_t n = bytes.size();
    const char* from = bytes.data();
    if (n > kInline) {
      heap_ = static_cast<char*>(PyMem_Malloc(n));
      if (heap_ == nullptr) [[unlikely]] return false;
      std::memcpy(heap_, from, n);
    } else if (n >= 8) {  // two fixed-width copies that may overlap: no call
      std::memcpy(inline_, from, 8);
      std::memcpy(inline_ + n - 8, from + n - 8, 8);
    } else {
      for (std::size_t i = 0; i < n; ++i) inline_[i] = from[i];
    }
    size_ = n;
    return true;
  }

 private:
  union {
    char inline_[kInline];
    char* heap_;
  };
  std::size_t size_;
};

// The field kinds of moxen.h's lists as stored types: kinds::TEXT is Text,
// kinds::TradeKind the enumeration, and so on.
namespace kinds {
using TEXT = Text;
using FLOAT64 = double;
using INT64 = std::int64_t;
using INT32 = std::int32_t;
using DATETIME = moxen_datetime;  // zero is the epoch
#define MOXEN_ENUM_KIND_(Name, ...) using types::Name;
MOXEN_ENUMS(MOXEN_ENUM_KIND_)
#undef MOXEN_ENUM_KIND_
}  // namespace kinds

#define MOXEN_STORED_FIELD_(KIND, name, doc) kinds::KIND name;
#define MOXEN_RECORD_STRUCT_(Name, lower, doc, FIELDS) \
  struct Name {                                       \
    FIELDS(MOXEN_STORED_FIELD_)                       \
  };
MOXEN_RECORDS(MOXEN_RECORD_STRUCT_)
#undef MOXEN_RECORD_STRUCT_
#undef MOXEN_STORED_FIELD_

// One field of a record: where it sits in the public struct of moxen.h and
// in the stored record, and its name.
template <auto PublicMember, auto StoredMember>
struct Field {
  static constexpr auto in_public = PublicMember;
  static constexpr auto in_stored = StoredMember;
  const char* name;
};

// Each record's fields as a constexpr table, in list order:
// RecordTable<Candle>::fields is a tuple of Field<&moxen_candle::kind, &Candle::kind>, ...
template <class R>
struct RecordTable;

#define MOXEN_FIELD_ROW_(KIND, name_, doc) Field<&Public::name_, &Stored::name_>{#name_},
#define MOXEN_RECORD_TABLE_(Name, lower, doc, FIELDS)       \
  template <>                                              \
  struct RecordTable<Name> {                               \
    using Public = moxen_##lower;                          \
    using Stored = Name;                                   \
    static constexpr const char* name = #Name;             \
    static constexpr std::tuple fields{FIELDS(MOXEN_FIELD_ROW_)}; \
  };
MOXEN_RECORDS(MOXEN_RECORD_TABLE_)
#undef MOXEN_RECORD_TABLE_
#undef MOXEN_FIELD_ROW_

// The record whose public struct is P (moxen_candle -> Candle).
template <class P>
struct StoredOf;
#define MOXEN_STORED_OF_(Name, lower, ...) \
  template <>                              \
  struct StoredOf<moxen_##lower> {         \
    using type = Name;                     \
  };
MOXEN_RECORDS(MOXEN_STORED_OF_)
#undef MOXEN_STORED_OF_

}  // namespace moxen::types
