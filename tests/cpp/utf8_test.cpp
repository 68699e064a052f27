#include "core/utf8.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

namespace moxen::core {
namespace {

// A second, plainer reading of UTF-8: decode each sequence to its code point
// and ask whether that code point may be written with that many bytes.
bool reference_is_utf8(const std::string& s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    int n;
    std::uint32_t cp;
    if (c < 0x80) { n = 1; cp = c; }
    else if ((c & 0xE0) == 0xC0) { n = 2; cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { n = 3; cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { n = 4; cp = c & 0x07; }
    else return false;
    if (i + n > s.size()) return false;
    for (int k = 1; k < n; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      cp = cp << 6 | (b & 0x3F);
    }
    const std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < smallest[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n;
  }
  return true;
}

TEST(Utf8, AgreesWithTheReferenceOnEverySequenceOfUpToThreeBytes) {
  std::string s;
  for (std::uint32_t v = 0; v < (1u << 24); ++v) {
    for (int len = 1; len <= 3; ++len) {
      if (len < 3 && (v >> (8 * len)) != 0) continue;
      s.assign(len, '\0');
      for (int k = 0; k < len; ++k) s[k] = static_cast<char>(v >> (8 * (len - 1 - k)));
      ASSERT_EQ(is_utf8(s), reference_is_utf8(s)) << std::hex << v << " of length " << len;
    }
  }
}

TEST(Utf8, FourByteFormsAndTheirBounds) {
  std::string s(4, '\0');
  for (std::uint32_t lead = 0xF0; lead <= 0xFF; ++lead) {
    for (std::uint32_t second = 0; second < 256; ++second) {
      for (std::uint32_t tail : {0x80u, 0xBFu, 0x7Fu, 0xC0u}) {
        s[0] = static_cast<char>(lead), s[1] = static_cast<char>(second);
        s[2] = static_cast<char>(tail), s[3] = static_cast<char>(0x80);
        ASSERT_EQ(is_utf8(s), reference_is_utf8(s)) << std::hex << lead << ' ' << second << ' ' << tail;
      }
    }
  }
}

TEST(Utf8, BadBytesAreFoundAtEveryPositionOfLongerTexts) {
  // The ASCII scan reads words and the last few bytes with overlapping
  // loads: a bad byte must be seen wherever it stands.
  for (std::size_t size = 1; size <= 40; ++size) {
    for (std::size_t at = 0; at < size; ++at) {
      for (const char* bad : {"\x80", "\xff", "\xc0"}) {
        std::string s(size, 'a');
        s[at] = bad[0];
        ASSERT_FALSE(is_utf8(s)) << size << ' ' << at;
      }
      std::string s(size, 'a');
      ASSERT_TRUE(is_utf8(s));
      if (at + 3 <= size) {
        s.replace(at, 3, "\xe2\x82\xac");  // U+20AC, the euro sign
        ASSERT_TRUE(is_utf8(s)) << size << ' ' << at;
        ASSERT_FALSE(is_utf8(s.substr(0, at + 2))) << "cut inside the sequence";
      }
    }
  }
  EXPECT_TRUE(is_utf8(std::string("a\0b", 3)));
  EXPECT_TRUE(is_utf8(""));
}

// The in-line check of short texts sees a byte of 0x80 or more wherever it
// stands, and reads nothing outside the text (the text is copied to the end
// of a buffer of its own size, where a sanitizer sees any overread).
TEST(Utf8, ShortAsciiSeesEveryByteOfUpToSixteen) {
  EXPECT_TRUE(is_short_ascii(nullptr, 0));
  for (std::size_t size = 1; size <= 16; ++size) {
    std::string s(size, 'a');
    EXPECT_TRUE(is_short_ascii(std::string(s).data(), size)) << size;
    for (std::size_t at = 0; at < size; ++at) {
      for (const char bad : {'\x80', '\xff'}) {
        std::string t = s;
        t[at] = bad;
        const auto own = std::make_unique<char[]>(size);
        std::copy(t.begin(), t.end(), own.get());
        ASSERT_FALSE(is_short_ascii(own.get(), size)) << size << ' ' << at;
      }
    }
  }
}

}  // namespace
}  // namespace moxen::core
