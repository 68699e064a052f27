// libFuzzer target for the UTF-8 check. On every input, is_utf8 agrees with
// a decoder written here one byte at a time, as strict as the interpreter's:
// no stray continuation bytes, no overlong forms, no surrogates, nothing
// above U+10FFFF. The check reads eight bytes at a time and the last few by
// overlapping loads, so it is run on the input at every starting offset and
// cut short by every length up to a word and a half, and once behind a run of
// ASCII that takes it through its word loop first.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/utf8.hpp"

namespace {

void require(bool ok) {
  if (!ok) __builtin_trap();
}

// Decodes one scalar value after another; false at the first byte that
// cannot continue a well-formed text.
bool decodes(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned lead = p[i++];
    unsigned length;
    std::uint32_t scalar, least;
    if (lead < 0x80) {
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2, scalar = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, scalar = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, scalar = lead & 0x07, least = 0x10000;
    } else {
      return false;  // a continuation byte, or a lead byte of five or more
    }
    for (unsigned k = 1; k < length; ++k) {
      if (i == n || (p[i] & 0xC0) != 0x80) return false;
      scalar = scalar << 6 | (p[i++] & 0x3F);
    }
    if (scalar < least) return false;                        // overlong
    if (scalar >= 0xD800 && scalar <= 0xDFFF) return false;  // a surrogate
    if (scalar > 0x10FFFF) return false;
  }
  return true;
}

void agree(std::string_view text) { require(moxen::core::is_utf8(text) == decodes(text)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (std::size_t cut = 0; cut <= std::min<std::size_t>(size, 12); ++cut) {
    agree(text.substr(cut));
    agree(text.substr(0, size - cut));
  }
  // Behind 13 ASCII bytes: one word of prefix, then the main loop's words.
  std::string behind(13, 'a');
  behind.append(text);
  agree(behind);
  return 0;
}
