// The four trading records as moxen stores them inside its instances.
//
// Each record's fields are one list of lists/lists.hpp (kind, name,
// documentation); the struct below, the getters of its class and the checks
// of the C interface are all made from that list. A record is immutable: the
// C interface fills it once, in a new instance, and nothing changes it after.
//
// All-zero memory is a valid record (what an instance holds when it was
// allocated by anything but moxen): empty texts, the first member of every
// enumeration, 0 for numbers and the epoch for date-times.
#pragma once

#include "lists/lists.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <tuple>

#include "core/calendar.hpp"
#include "core/timestamp.hpp"
#include "types/enums.hpp"

namespace moxen::types {

// Owned UTF-8 text. Up to kInline bytes live in the record itself; longer
// texts in one block of exactly their size, allocated with PyMem_Malloc (so
// assign and the destructor need the interpreter lock).
class Text {
 public:
  static constexpr std::size_t kInline = 16;

  // The inline bytes are written too: the constructor starts the text's
  // lifetime, so the compiler may drop the record's clear of these bytes
  // as dead, and no byte of a record is to be left indeterminate.
  Text() noexcept : inline_{}, size_(0) {}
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

// A date-time as a record keeps it: the calendar fields of its UTC instant,
// converted once when the record is made, so that a read from Python builds
// its datetime from them directly, and beside them the day number, so that
// a native read is a multiply-add. Each field is kept as its distance from
// 1970-01-01T00:00:00, so that all-zero memory is the epoch. As large and
// as aligned as the moxen_datetime it is made from, which keeps every
// record's layout and size.
struct alignas(moxen_datetime) StoredDateTime {
  std::int32_t years_since_1970;
  std::uint8_t month_index;  // month - 1
  std::uint8_t day_index;    // day - 1
  std::uint8_t hour, minute, second;
  std::uint8_t day24[3];  // core::to_day24 of the day number, its lowest byte first
  std::uint32_t nanos;    // a leap second is second 59 with nanos in [1e9, 2e9)

  // `d` is valid (core::is_valid): the C interface checks it first.
  static constexpr StoredDateTime from(const moxen_datetime& d) noexcept {
    const core::DayAndSecond t = core::split_valid_unix_seconds(d.seconds);
    const core::UtcDateTime v = core::from_day_and_second(t, d.nanos);
    const std::uint32_t day24 = core::to_day24(t.day);
    return {v.year - 1970,
            static_cast<std::uint8_t>(v.month - 1),
            static_cast<std::uint8_t>(v.day - 1),
            v.hour,
            v.minute,
            v.second,
            {static_cast<std::uint8_t>(day24), static_cast<std::uint8_t>(day24 >> 8),
             static_cast<std::uint8_t>(day24 >> 16)},
            v.nanos};
  }

  // The fields as they read. The year is computed modulo 2^32, so memory that
  // moxen did not write gives some fields (which then fail is_valid), never
  // an overflow.
  core::UtcDateTime fields() const noexcept {
    const auto year = static_cast<std::int32_t>(static_cast<std::uint32_t>(years_since_1970) + 1970u);
    return {year,
            static_cast<std::uint8_t>(month_index + 1),
            static_cast<std::uint8_t>(day_index + 1),
            hour,
            minute,
            second,
            nanos};
  }

  // Whether the fields make a datetime: every field in its range and the
  // day in its month. Only memory that no maker wrote fails; a year outside
  // 1 to 9999 is left to the datetime type, which refuses it. Month, day,
  // hour, minute and second are checked as the lanes of one word: adding
  // 0x80 - limit sets a lane's high bit exactly when its value is at or above
  // the limit (a value of 0x80 or more shows by itself, and its carry only
  // marks a neighbour, never hides one). The day number is no part of what
  // Python reads, and is not looked at.
  bool makes_a_datetime() const noexcept {
    std::uint64_t lanes;  // month_index, day_index, hour, minute, second, day24[3]
    std::memcpy(&lanes, reinterpret_cast<const char*>(this) + offsetof(StoredDateTime, month_index), sizeof lanes);
    constexpr std::uint64_t kLimits = std::uint64_t{0x80 - 60} << 32 | std::uint64_t{0x80 - 60} << 24 |
                                      std::uint64_t{0x80 - 24} << 16 | std::uint64_t{0x80 - 31} << 8 | (0x80 - 12);
    constexpr std::uint64_t kHighBits = 0x80'80'80'80'80;
    if ((((lanes + kLimits) | lanes) & kHighBits) != 0 || nanos >= 2 * core::kNanosPerSecond) [[unlikely]] return false;
    return day_index < 28 || day_index < core::days_in_month(fields().year, month_index + 1u);
  }

  // Back to what the maker was given, exactly (leap seconds included).
  constexpr moxen_datetime to_public() const noexcept {
    return {day_number() * core::kSecondsPerDay + second_of_day(), nanos};
  }

  // The day number of the stored date: the one kept, or for a day beyond 24
  // bits the one the fields give. Only moxen's makers write date-times, so
  // the two always agree; memory that no maker wrote gives some day number,
  // never an overflow (a native read checks nothing, and goes by the kept
  // day number where one is kept).
  constexpr std::int64_t day_number() const noexcept {
    if (keeps_day()) [[likely]] return kept_day();
    const auto year = static_cast<std::int32_t>(static_cast<std::uint32_t>(years_since_1970) + 1970u);
    return core::days_from_civil(year, month_index + 1u, day_index + 1u);
  }

  // The native readers' hot path: whether the day number is kept, and the
  // one kept (core::kFarDay when not). The kept bits lie above `second`, in
  // one little-endian word that the compiler loads at once; the arithmetic
  // shift drops `second`.
  constexpr bool keeps_day() const noexcept { return kept_day() != core::kFarDay; }
  constexpr std::int64_t kept_day() const noexcept {
    const std::uint32_t word = second | std::uint32_t{day24[0]} << 8 | std::uint32_t{day24[1]} << 16 |
                               std::uint32_t{day24[2]} << 24;
    return std::int64_t{static_cast<std::int32_t>(word)} >> 8;  // core::from_day24(word >> 8)
  }
  constexpr std::uint32_t second_of_day() const noexcept { return hour * 3600u + minute * 60u + second; }
};
static_assert([] {
  for (const std::int64_t s : {core::kMinUnixSeconds, core::kMinUnixSeconds + 86'399, std::int64_t{-86'401}, std::int64_t{-1},
                               std::int64_t{0}, std::int64_t{86'399}, std::int64_t{951'782'400}, core::kMaxUnixSeconds,
                               (core::kMaxNearDay + 1) * core::kSecondsPerDay - 1, (core::kMaxNearDay + 1) * core::kSecondsPerDay,
                               -core::kMaxNearDay * core::kSecondsPerDay, -core::kMaxNearDay * core::kSecondsPerDay - 1}) {
    const moxen_datetime back = StoredDateTime::from({s, 7}).to_public();
    if (back.seconds != s || back.nanos != 7) return false;
  }
  const StoredDateTime leap_eve = StoredDateTime::from({951'868'799, 0});  // 2000-02-29T23:59:59, day 11016
  const StoredDateTime far = StoredDateTime::from({core::kMinUnixSeconds, 0});
  return leap_eve.years_since_1970 == 30 && leap_eve.month_index == 1 && leap_eve.day_index == 28 &&
         leap_eve.hour == 23 && leap_eve.minute == 59 && leap_eve.second == 59 && leap_eve.day24[0] == (11016 & 0xFF) &&
         leap_eve.day24[1] == 11016 >> 8 && leap_eve.day24[2] == 0 && far.day24[0] == 0 && far.day24[1] == 0 &&
         far.day24[2] == 0x80;
}(), "a stored date-time gives back the instant it was made from");
static_assert(sizeof(StoredDateTime) == sizeof(moxen_datetime) && alignof(StoredDateTime) == alignof(moxen_datetime));

// The field kinds of the lists as the types a record stores:
// stored::TEXT is Text, stored::TradeKind the enumeration, and so on.
namespace stored {
using TEXT = Text;
using FLOAT64 = double;
using INT64 = std::int64_t;
using INT32 = std::int32_t;
using DATETIME = StoredDateTime;  // zero is the epoch
#define MOXEN_ENUM_KIND_(Name, ...) using types::Name;
MOXEN_ENUMS(MOXEN_ENUM_KIND_)
#undef MOXEN_ENUM_KIND_
}  // namespace stored

#define MOXEN_STORED_FIELD_(KIND, name, doc) stored::KIND name;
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
