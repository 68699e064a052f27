#include "core/utf8.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace moxen::core {

namespace {

constexpr std::uint64_t kHighBits = 0x8080808080808080;

template <class Word>
Word load(const unsigned char* p) noexcept {
  Word v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The offset of the first byte at or above 0x80 (bytes.size() if none),
// eight bytes at a time. The last few bytes are read by overlapping loads
// of fixed width, which stay inside the text and need no call to memcpy.
std::size_t ascii_prefix(const unsigned char* p, std::size_t size) noexcept {
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    if ((load<std::uint64_t>(p + i) & kHighBits) != 0) return i;
  }
  const std::size_t rest = size - i;
  std::uint64_t high;
  if (size >= 8) {
    high = load<std::uint64_t>(p + size - 8) & kHighBits;
  } else if (rest >= 4) {
    high = (load<std::uint32_t>(p) | load<std::uint32_t>(p + rest - 4)) & 0x80808080u;
  } else {
    high = 0;
    for (std::size_t k = 0; k < rest; ++k) high |= p[k] & 0x80u;
  }
  return high == 0 ? size : i;
}

}  // namespace

bool is_ascii(std::string_view bytes) noexcept {
  return ascii_prefix(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) == bytes.size();
}

bool is_utf8(std::string_view bytes) noexcept {
  using Byte = unsigned char;
  const Byte* p = reinterpret_cast<const Byte*>(bytes.data());
  const Byte* const end = p + bytes.size();
  // Symbols, currencies and order ids are ASCII: that is all most texts need.
  const std::size_t ascii = ascii_prefix(p, bytes.size());
  if (ascii == bytes.size()) [[likely]] return true;
  p += ascii;
  const auto continuation = [](Byte c) noexcept { return (c & 0xC0) == 0x80; };
  while (p != end) {
    // Runs of ASCII, the common case, eight bytes at a time.
    if (end - p >= 8) {
      std::uint64_t v;
      std::memcpy(&v, p, sizeof v);
      if ((v & kHighBits) == 0) {
        p += 8;
        continue;
      }
    }
    const Byte c = *p;
    if (c < 0x80) {
      ++p;
    } else if (c < 0xC2) {  // a continuation byte, or an overlong two-byte form
      return false;
    } else if (c < 0xE0) {
      if (end - p < 2 || !continuation(p[1])) return false;
      p += 2;
    } else if (c < 0xF0) {
      if (end - p < 3 || !continuation(p[1]) || !continuation(p[2])) return false;
      if (c == 0xE0 && p[1] < 0xA0) return false;  // overlong
      if (c == 0xED && p[1] > 0x9F) return false;  // a surrogate
      p += 3;
    } else if (c < 0xF5) {
      if (end - p < 4 || !continuation(p[1]) || !continuation(p[2]) || !continuation(p[3])) return false;
      if (c == 0xF0 && p[1] < 0x90) return false;  // overlong
      if (c == 0xF4 && p[1] > 0x8F) return false;  // above U+10FFFF
      p += 4;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace moxen::core
