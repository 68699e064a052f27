// UTF-8 validation, as the interpreter's strict decoder sees it.
#pragma once

#include <string_view>

namespace moxen::core {

// True when `bytes` is well-formed UTF-8: no stray continuation bytes, no
// overlong forms, no surrogates (U+D800 to U+DFFF) and nothing above
// U+10FFFF. NUL bytes are ordinary characters.
bool is_utf8(std::string_view bytes) noexcept;

// True when every byte of `bytes` is below 0x80: UTF-8 whose every byte
// starts a character.
bool is_ascii(std::string_view bytes) noexcept;

}  // namespace moxen::core
