// The storage types of Arrow columns, one row each, as both directions of
// the bridge read them: the import (decode.cpp) parses a column's format
// into its storage and names it in messages; the export (encode.cpp) writes
// a column in the storage its layout chose. Timestamps, whose format
// carries a unit and a zone ("tsu:UTC"), are the one parametric row.
//
// A new storage type is a row here, a decoder in decode.cpp and an encoder
// in encode.cpp, and the field kinds that accept it (holds() and writes()).
#pragma once

#include "arrow/fields.hpp"

#include <cstdint>
#include <cstring>

namespace moxen::arrow {

enum class Storage : std::uint8_t {
  I8, U8, I16, U16, I32, U32, I64, U64,  // integers, in this order
  F32, F64,
  Utf8, LargeUtf8, View,
  Timestamp,
  Other,  // none that a field reads
};

struct StorageType {
  Storage storage;
  const char* format;    // in the C Data Interface; a timestamp's up to its unit
  const char* name;      // as pyarrow names it, for messages
  std::int64_t buffers;  // of an array of it, the validity bitmap counted; a view has at least these
};

inline constexpr StorageType kStorageTypes[] = {
    {Storage::I8, "c", "int8", 2},
    {Storage::U8, "C", "uint8", 2},
    {Storage::I16, "s", "int16", 2},
    {Storage::U16, "S", "uint16", 2},
    {Storage::I32, "i", "int32", 2},
    {Storage::U32, "I", "uint32", 2},
    {Storage::I64, "l", "int64", 2},
    {Storage::U64, "L", "uint64", 2},
    {Storage::F32, "f", "float", 2},
    {Storage::F64, "g", "double", 2},
    {Storage::Utf8, "u", "string", 3},
    {Storage::LargeUtf8, "U", "large_string", 3},
    {Storage::View, "vu", "string_view", 3},  // then its data buffers, then their sizes
    {Storage::Timestamp, "ts", "timestamp", 2},
    // Named in messages only: no field reads them.
    {Storage::Other, "n", "null", 0},
    {Storage::Other, "b", "bool", 2},
    {Storage::Other, "e", "halffloat", 2},
    {Storage::Other, "z", "binary", 3},
    {Storage::Other, "Z", "large_binary", 3},
    {Storage::Other, "vz", "binary_view", 3},
    {Storage::Other, "tdD", "date32[day]", 2},
    {Storage::Other, "tdm", "date64[ms]", 2},
    {Storage::Other, "+s", "struct", 1},
    {Storage::Other, "+l", "list", 2},
    {Storage::Other, "+L", "large_list", 2},
};

// The row of `storage` (not Storage::Other).
constexpr const StorageType& storage_type(Storage storage) noexcept {
  for (const StorageType& t : kStorageTypes) {
    if (t.storage == storage) return t;
  }
  return kStorageTypes[0];  // not reached: every storage but Other has a row
}

constexpr bool is_int(Storage s) noexcept { return s <= Storage::U64; }
constexpr bool is_text(Storage s) noexcept {
  return s == Storage::Utf8 || s == Storage::LargeUtf8 || s == Storage::View;
}

// The row of a format string, or nullptr when none has it. A timestamp's
// format ("ts", a unit of s, m, u or n, ':', then its zone) gives the
// timestamp row.
inline const StorageType* row_of_format(const char* f) noexcept {
  if (f == nullptr) return nullptr;
  if (f[0] == 't' && f[1] == 's' && f[2] != '\0' && std::strchr("smun", f[2]) != nullptr && f[3] == ':') {
    return &storage_type(Storage::Timestamp);
  }
  for (const StorageType& t : kStorageTypes) {
    if (t.storage != Storage::Timestamp && std::strcmp(f, t.format) == 0) return &t;
  }
  return nullptr;
}

inline Storage parse_format(const char* f) noexcept {
  const StorageType* t = row_of_format(f);
  return t != nullptr ? t->storage : Storage::Other;
}

// Whether the import reads a column of storage `s` into a field of `kind`
// (a dictionary's values aside).
constexpr bool holds(Kind kind, Storage s) noexcept {
  switch (kind) {
    case Kind::Text: return is_text(s);
    case Kind::Float64: return s == Storage::F64 || s == Storage::F32 || is_int(s);
    case Kind::Int64:
    case Kind::Int32: return is_int(s);
    case Kind::Enum: return is_int(s) || is_text(s);
    case Kind::DateTime: return s == Storage::Timestamp;
  }
  return false;
}

// How the export writes a column: its storage, and a timestamp's unit ('u'
// or 'n'). An enumeration goes out as int8 indices into its member names.
struct OutType {
  Storage storage;
  char unit;
};

// The export's own choice for a field of `kind`, date-times in `unit`.
constexpr OutType default_out(Kind kind, char unit) noexcept {
  switch (kind) {
    case Kind::Text: return {Storage::Utf8, 0};
    case Kind::Float64: return {Storage::F64, 0};
    case Kind::Int64: return {Storage::I64, 0};
    case Kind::Int32: return {Storage::I32, 0};
    case Kind::DateTime: return {Storage::Timestamp, unit};
    case Kind::Enum: return {Storage::I8, 0};
  }
  return {Storage::Other, 0};
}

// Whether the export writes a field of `kind` as `out`: what a consumer's
// requested schema may ask for.
constexpr bool writes(Kind kind, OutType out) noexcept {
  switch (kind) {
    case Kind::Text: return is_text(out.storage);
    case Kind::DateTime: return out.storage == Storage::Timestamp && (out.unit == 'u' || out.unit == 'n');
    default: return out.storage == default_out(kind, 0).storage;
  }
}

// The format the export gives a column written as `out`.
constexpr const char* out_format(OutType out) noexcept {
  if (out.storage == Storage::Timestamp) return out.unit == 'n' ? "tsn:UTC" : "tsu:UTC";
  return storage_type(out.storage).format;
}

}  // namespace moxen::arrow
