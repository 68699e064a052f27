// What the bridge's interpreter-free parts know of a record: the kind of each
// field, where it sits in a row, and the member names of an enumeration.
// records.hpp fills these from moxen's lists; the Arrow checks, the import's
// decoding and the export's batch sizing take them without the interpreter,
// so the C++ tests and the fuzz targets use them too.
#pragma once

#include "core/calendar.hpp"

#include <cstddef>
#include <cstdint>

namespace moxen::arrow {

enum class Kind : std::uint8_t { Text, Float64, Int64, Int32, DateTime, Enum };

struct Enum {
  const char* name;
  int class_id;
  int count;
  const char* const* members;  // names in value order
};

struct Field {
  const char* name;
  Kind kind;
  const Enum* enumeration;  // for Kind::Enum
  std::size_t offset;       // in the record's public struct
};

// The most fields a record may have (records.hpp checks moxen's against it).
inline constexpr std::size_t kMaxColumns = 16;

// A record as the bridge reads and writes its rows: its fields and its
// public struct's size.
struct RowShape {
  const char* name;
  const Field* fields;
  std::size_t n_fields;
  std::size_t struct_size;
};

// Where native memory comes from (Python's raw allocator in the module).
struct Memory {
  void* (*allocate)(std::size_t);
  void (*free)(void*);
};

// A row's text and date-time as the public structs of moxen.h hold them
// (moxen_text and moxen_datetime; records.hpp checks the layouts agree).
struct Text {
  const char* data;
  std::size_t size;
};
struct Instant {
  std::int64_t seconds;
  std::uint32_t nanos;
};
// The first and last seconds a record's date-time holds.
inline constexpr std::int64_t kMinSeconds = core::kMinDay * core::kSecondsPerDay;
inline constexpr std::int64_t kMaxSeconds = (core::kMaxDay + 1) * core::kSecondsPerDay - 1;

}  // namespace moxen::arrow
