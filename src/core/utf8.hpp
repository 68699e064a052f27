// UTF-8 validation, as the interpreter's strict decoder sees it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace moxen::core {

// True when `bytes` is well-formed UTF-8: no stray continuation bytes, no
// overlong forms, no surrogates (U+D800 to U+DFFF) and nothing above
// U+10FFFF. NUL bytes are ordinary characters.
bool is_utf8(std::string_view bytes) noexcept;

// True when every byte of `bytes` is below 0x80: UTF-8 whose every byte
// starts a character.
bool is_ascii(std::string_view bytes) noexcept;

// True when the `size` bytes at `p`, size at most 16, are all below 0x80:
// one or two fixed-width loads that may overlap, no loop and no call. The
// common case of a record's codes and ids, which callers test in line
// before is_utf8.
inline bool is_short_ascii(const char* p, std::size_t size) noexcept {
  std::uint64_t a = 0, b = 0;
  if (size >= 8) {
    std::memcpy(&a, p, 8);
    std::memcpy(&b, p + size - 8, 8);
  } else if (size >= 4) {
    std::uint32_t x, y;
    std::memcpy(&x, p, 4);
    std::memcpy(&y, p + size - 4, 4);
    a = x | y;
  } else if (size != 0) {  // bytes 0, size / 2 and size - 1 cover 1, 2 and 3 bytes
    a = static_cast<unsigned char>(p[0]) | static_cast<unsigned char>(p[size / 2]) |
        static_cast<unsigned char>(p[size - 1]);
  }
  return ((a | b) & 0x8080808080808080) == 0;
}

}  // namespace moxen::core
