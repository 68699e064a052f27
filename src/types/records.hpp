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

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <tuple>
#include <type_traits>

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
    if (owns_memory()) PyMem_Free(heap_);
  }

  std::string_view view() const noexcept { return {owns_memory() ? heap_ : inline_, size_}; }
  // Whether the bytes live in a block of their own, which the destructor frees.
  bool owns_memory() const noexcept { return size_ > kInline; }

  // Copies `bytes` into an empty text; false, with the text left empty, when
  // the copy cannot be allocated.
  bool assign(std::string_view bytes) noexcept {
    const std::size_t n = bytes.size();
    const char* from = bytes.data();
    if (n >= 8) {
      if (n > kInline) return assign_to_heap(bytes);
      // two fixed-width copies that may overlap: no call, no loop
      std::memcpy(inline_, from, 8);
      std::memcpy(inline_ + n - 8, from + n - 8, 8);
    } else if (n >= 4) {
      std::memcpy(inline_, from, 4);
      std::memcpy(inline_ + n - 4, from + n - 4, 4);
    } else if (n != 0) {  // bytes 0, n / 2 and n - 1 cover 1, 2 and 3 bytes
      inline_[0] = from[0];
      inline_[n / 2] = from[n / 2];
      inline_[n - 1] = from[n - 1];
    }
    size_ = n;
    return true;
  }

 private:
  // assign's copy into a block of its own: out of line, so that a maker
  // that calls it keeps nothing else across the allocation.
  [[gnu::noinline]] bool assign_to_heap(std::string_view bytes) noexcept {
    heap_ = static_cast<char*>(PyMem_Malloc(bytes.size()));
    if (heap_ == nullptr) [[unlikely]] return false;
    std::memcpy(heap_, bytes.data(), bytes.size());
    size_ = bytes.size();
    return true;
  }

  union {
    char inline_[kInline];
    char* heap_;
  };
  std::size_t size_;
};

// A date-time as a record keeps it: the calendar fields of its UTC instant,
// converted once when the record is made, so that a read from Python builds
// its datetime from them directly, and beside them the hours since the
// epoch, so that a native read is a multiply-add. Each field is kept as its
// distance from 1970-01-01T00:00:00, so that all-zero memory is the epoch.
// As large and as aligned as the moxen_datetime it is made from, which keeps
// every record's layout and size.
struct alignas(moxen_datetime) StoredDateTime {
  std::int32_t years_since_1970;
  std::uint8_t month_index;  // month - 1
  std::uint8_t day_index;    // day - 1
  std::uint8_t hour, minute, second;
  std::uint8_t hours24[3];  // core::to_hour24 of the hours since the epoch, lowest byte first
  std::uint32_t nanos;      // a leap second is second 59 with nanos in [1e9, 2e9)

  // `d` is valid (core::is_valid): the C interface checks it first.
  static constexpr StoredDateTime from(const moxen_datetime& d) noexcept {
    StoredDateTime v{};
    v.set(core::split_valid_unix_seconds(d.seconds), d.nanos);
    return v;
  }

  // Every member written in place (what a maker does, in a new record), for
  // second `t.second_of_day` of day `t.day` (split_valid_unix_seconds).
  constexpr void set(core::DayAndSecond t, std::uint32_t nanos_of_second) noexcept {
    // The time of day first: the date's arithmetic then has the registers
    // to itself, with only this word waiting.
    const std::uint64_t time = time_word(t);
    const core::CivilDate c = core::civil_from_days(t.day);
    store(c.year - 1970, (c.month - 1u) | (c.day - 1u) << 8 | time, nanos_of_second);
  }
  // The same for an instant of the day of `other`, whose date is copied.
  constexpr void set_on_day_of(const StoredDateTime& other, core::DayAndSecond t,
                               std::uint32_t nanos_of_second) noexcept {
    constexpr std::uint64_t kDate = 0xFFFF;  // month_index and day_index
    store(other.years_since_1970, (other.word() & kDate) | time_word(t), nanos_of_second);
  }
  // The same for second `second_of_hour` of the hour of `other`: its date,
  // hour and kept hours are copied in its word, whose minute and second
  // alone are replaced.
  constexpr void set_in_hour_of(const StoredDateTime& other, std::uint32_t second_of_hour,
                                std::uint32_t nanos_of_second) noexcept {
    const std::uint32_t m = core::minute_of(second_of_hour);
    constexpr std::uint64_t kMinuteAndSecond = std::uint64_t{0xFF} << 24 | std::uint64_t{0xFF} << 32;
    const std::uint64_t word = (other.word() & ~kMinuteAndSecond) | std::uint64_t{m} << 24 |
                               std::uint64_t{second_of_hour - m * 60} << 32;
    store(other.years_since_1970, word, nanos_of_second);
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
  // marks a neighbour, never hides one). The kept hours are no part of what
  // Python reads, and are not looked at.
  bool makes_a_datetime() const noexcept {
    const std::uint64_t lanes = word();  // month_index, day_index, hour, minute, second, hours24[3]
    constexpr std::uint64_t kLimits = std::uint64_t{0x80 - 60} << 32 | std::uint64_t{0x80 - 60} << 24 |
                                      std::uint64_t{0x80 - 24} << 16 | std::uint64_t{0x80 - 31} << 8 | (0x80 - 12);
    constexpr std::uint64_t kHighBits = 0x80'80'80'80'80;
    if ((((lanes + kLimits) | lanes) & kHighBits) != 0 || nanos >= 2 * core::kNanosPerSecond) [[unlikely]] return false;
    return day_index < 28 || day_index < core::days_in_month(fields().year, month_index + 1u);
  }

  // Back to what the maker was given, exactly (leap seconds included): from
  // the kept hours where there are some, else from the fields. Only moxen's
  // makers write date-times, so the two always agree; memory that no maker
  // wrote gives some instant, never an overflow (a native read checks
  // nothing, and goes by the kept hours where they are not 0).
  constexpr moxen_datetime to_public() const noexcept {
    if (keeps_hour()) [[likely]] return {seconds_from_kept_hour(), nanos};
    const auto year = static_cast<std::int32_t>(static_cast<std::uint32_t>(years_since_1970) + 1970u);
    const std::int64_t day = core::days_from_civil(year, month_index + 1u, day_index + 1u);
    return {day * core::kSecondsPerDay + hour * 3600u + minute * 60u + second, nanos};
  }

  // The native readers' hot path. The kept bits lie above `second`, in one
  // little-endian word that the compiler loads at once; the arithmetic shift
  // drops `second`.
  constexpr std::int32_t kept_hour() const noexcept {
    const std::uint32_t word = second | std::uint32_t{hours24[0]} << 8 | std::uint32_t{hours24[1]} << 16 |
                               std::uint32_t{hours24[2]} << 24;
    return static_cast<std::int32_t>(word) >> 8;  // core::from_hour24(word >> 8)
  }
  constexpr bool keeps_hour() const noexcept { return kept_hour() != 0; }
  // keeps_hour() is true.
  constexpr std::int64_t seconds_from_kept_hour() const noexcept {
    return std::int64_t{kept_hour()} * 3600 + (minute * 60u + second);
  }

  // The eight bytes from month_index to hours24 as one word, lowest first.
  constexpr std::uint64_t word() const noexcept {
    if (kWordInPlace && !std::is_constant_evaluated()) {
      std::uint64_t word;
      std::memcpy(&word, reinterpret_cast<const char*>(this) + offsetof(StoredDateTime, month_index), sizeof word);
      return word;
    }
    return month_index | std::uint64_t{day_index} << 8 | std::uint64_t{hour} << 16 | std::uint64_t{minute} << 24 |
           std::uint64_t{second} << 32 | std::uint64_t{hours24[0]} << 40 | std::uint64_t{hours24[1]} << 48 |
           std::uint64_t{hours24[2]} << 56;
  }

 private:
  // The bytes of the word from hour on, for second `t.second_of_day` of day
  // `t.day`. The word is put together in a register from whole values and
  // stored at once (on a little-endian machine, where its bytes are the
  // members in their order): stored one by one, the compiler merges them
  // itself, with a shift and an or for each byte.
  static constexpr std::uint64_t time_word(core::DayAndSecond t) noexcept {
    const std::uint32_t h = core::hour_of(t.second_of_day);
    const std::uint32_t second_of_hour = t.second_of_day - h * 3600;
    const std::uint32_t m = core::minute_of(second_of_hour);
    const std::uint64_t kept = core::to_hour24(t.day * 24 + h);
    return h << 16 | m << 24 | std::uint64_t{second_of_hour - m * 60} << 32 | kept << 40;
  }

  static constexpr bool kWordInPlace = std::endian::native == std::endian::little;

  // Every member: the year, the word from month_index to hours24, the nanos.
  constexpr void store(std::int32_t years, std::uint64_t word, std::uint32_t nanos_of_second) noexcept {
    years_since_1970 = years;
    if (kWordInPlace && !std::is_constant_evaluated()) {
      std::memcpy(reinterpret_cast<char*>(this) + offsetof(StoredDateTime, month_index), &word, sizeof word);
    } else {
      month_index = static_cast<std::uint8_t>(word);
      day_index = static_cast<std::uint8_t>(word >> 8);
      hour = static_cast<std::uint8_t>(word >> 16);
      minute = static_cast<std::uint8_t>(word >> 24);
      second = static_cast<std::uint8_t>(word >> 32);
      hours24[0] = static_cast<std::uint8_t>(word >> 40);
      hours24[1] = static_cast<std::uint8_t>(word >> 48);
      hours24[2] = static_cast<std::uint8_t>(word >> 56);
    }
    nanos = nanos_of_second;
  }
};
static_assert([] {
  constexpr std::int64_t kFirstKept = core::kMinKeptHour * 3600, kLastKept = core::kMaxKeptHour * 3600 + 3599;
  for (const std::int64_t s : {core::kMinUnixSeconds, core::kMinUnixSeconds + 86'399, std::int64_t{-86'401}, std::int64_t{-1},
                               std::int64_t{0}, std::int64_t{3599}, std::int64_t{3600}, std::int64_t{86'399},
                               std::int64_t{951'782'400}, core::kMaxUnixSeconds, kFirstKept - 1, kFirstKept, kLastKept,
                               kLastKept + 1}) {
    const moxen_datetime back = StoredDateTime::from({s, 7}).to_public();
    if (back.seconds != s || back.nanos != 7) return false;
  }
  const StoredDateTime leap_eve = StoredDateTime::from({951'868'799, 0});  // 2000-02-29T23:59:59, hour 264407
  const StoredDateTime far = StoredDateTime::from({core::kMinUnixSeconds, 0});
  // The last second of that hour, from its first: the same bytes as made whole.
  StoredDateTime in_hour{};
  in_hour.set_in_hour_of(StoredDateTime::from({951'865'200, 5}), 3599, 0);
  const moxen_datetime from_hour = in_hour.to_public();
  if (from_hour.seconds != 951'868'799 || from_hour.nanos != 0 || in_hour.word() != leap_eve.word() ||
      in_hour.years_since_1970 != leap_eve.years_since_1970)
    return false;
  return leap_eve.years_since_1970 == 30 && leap_eve.month_index == 1 && leap_eve.day_index == 28 &&
         leap_eve.hour == 23 && leap_eve.minute == 59 && leap_eve.second == 59 &&
         leap_eve.hours24[0] == (264407 & 0xFF) && leap_eve.hours24[1] == (264407 >> 8 & 0xFF) &&
         leap_eve.hours24[2] == 264407 >> 16 && far.hours24[0] == 0 && far.hours24[1] == 0 && far.hours24[2] == 0;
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

// Whether a stored field holds memory of its own, which its destructor frees.
inline bool field_owns_memory(const Text& t) noexcept { return t.owns_memory(); }
template <class T>
constexpr bool field_owns_memory(const T&) noexcept {
  return false;
}

// owns_memory(): whether the record's destructor has anything to free, which
// the deallocator asks first (see dealloc_instance).
#define MOXEN_STORED_FIELD_(KIND, name, doc) stored::KIND name;
#define MOXEN_FIELD_OWNS_MEMORY_(KIND, name, doc) || field_owns_memory(name)
#define MOXEN_RECORD_STRUCT_(Name, lower, doc, FIELDS)                                            \
  struct Name {                                                                                  \
    FIELDS(MOXEN_STORED_FIELD_)                                                                  \
    bool owns_memory() const noexcept { return false FIELDS(MOXEN_FIELD_OWNS_MEMORY_); }          \
  };
MOXEN_RECORDS(MOXEN_RECORD_STRUCT_)
#undef MOXEN_RECORD_STRUCT_
#undef MOXEN_FIELD_OWNS_MEMORY_
#undef MOXEN_STORED_FIELD_

// One field of a record: where it sits in the public struct of moxen.h and
// in the stored record, its name and its offset in the stored record.
template <auto PublicMember, auto StoredMember>
struct Field {
  static constexpr auto in_public = PublicMember;
  static constexpr auto in_stored = StoredMember;
  const char* name;
  std::size_t offset;
};

// The type that record R stores field F as (Text, double, TradeKind, ...).
template <class R, class F>
using StoredType = std::remove_cvref_t<decltype(std::declval<R&>().*F::in_stored)>;

// Each record's fields as a constexpr table, in list order:
// RecordTable<Candle>::fields is a tuple of Field<&moxen_candle::kind, &Candle::kind>, ...
template <class R>
struct RecordTable;

#define MOXEN_FIELD_ROW_(KIND, name_, doc) Field<&Public::name_, &Stored::name_>{#name_, offsetof(Stored, name_)},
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

// Whether a maker's store writes every byte of a field of type T: a number
// and a date-time do (StoredDateTime::set writes all its members); a text
// leaves the inline bytes after its own, an enumeration is one byte.
template <class T>
inline constexpr bool kStoredWhole = std::is_arithmetic_v<T> || std::is_same_v<T, StoredDateTime>;

// The bytes at the start of record R that a new record clears before a
// maker stores every field: all but the run of fields at the end that are
// stored whole with no padding between or after them (a candle's from
// open_time on), whose clear every store would overwrite.
template <class R>
consteval std::size_t cleared_prefix() {
  return std::apply(
      [](const auto&... f) {
        const std::size_t offsets[] = {f.offset...};
        const std::size_t sizes[] = {sizeof(StoredType<R, std::remove_cvref_t<decltype(f)>>)...};
        const bool whole[] = {kStoredWhole<StoredType<R, std::remove_cvref_t<decltype(f)>>>...};
        std::size_t end = sizeof(R);
        for (std::size_t i = sizeof...(f); i-- > 0 && whole[i] && offsets[i] + sizes[i] == end;) end = offsets[i];
        return end;
      },
      RecordTable<R>::fields);
}
static_assert(cleared_prefix<Candle>() == offsetof(Candle, open_time) && cleared_prefix<Pair>() == offsetof(Pair, min_volume) &&
              cleared_prefix<Order>() == offsetof(Order, volume) && cleared_prefix<Position>() == sizeof(Position));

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
