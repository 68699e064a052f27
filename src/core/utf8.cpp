#include "utf8.hpp"

#include <cstdint>
#include <cstring>

namespace moxen::core {

bool is_utf8(std::string_view bytes) noexcept {
  using Byte = unsigned char;
  const Byte* p = reinterpret_cast<const Byte*>(bytes.data());
  const Byte* const end = p + bytes.size();
  const auto continuation = [](Byte c) noexcept { return (c & 0xC0) == 0x80; };
  while (p != end) {
    // Runs of ASCII, the common case, eight bytes at a time.
    if (end - p >= 8) {
      std::uint64_t v;
      std::memcpy(&v, p, sizeof v);
      if ((v & 0x8080808080808080) == 0) {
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
