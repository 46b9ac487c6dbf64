// UTF-8 decoding with replacement and UTF-8 encoding.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

inline constexpr char32_t replacementCharacter = 0xFFFD;

// Decodes the code point that starts at s[pos] and advances pos past it. A byte that does
// not begin a valid, complete, shortest-form sequence of a scalar value yields U+FFFD and
// advances pos by exactly one byte. Requires pos < s.size(). Inline: decoding and counting
// call it once per non-ASCII character.
inline char32_t nextCodePoint(std::string_view s, std::size_t& pos) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + pos;
  const std::size_t left = s.size() - pos;
  const char32_t b0 = p[0];
  const auto cont = [&](std::size_t i) { return (p[i] & 0xC0) == 0x80; };
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  // The second byte's range rules out overlong forms, surrogates and values past U+10FFFF.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (left >= 2 && cont(1)) {
      pos += 2;
      return ((b0 & 0x1F) << 6) | (p[1] & 0x3F);
    }
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    const unsigned lo = b0 == 0xE0 ? 0xA0 : 0x80, hi = b0 == 0xED ? 0x9F : 0xBF;
    if (left >= 3 && p[1] >= lo && p[1] <= hi && cont(2)) {
      pos += 3;
      return ((b0 & 0x0F) << 12) | (char32_t{p[1] & 0x3Fu} << 6) | (p[2] & 0x3F);
    }
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    const unsigned lo = b0 == 0xF0 ? 0x90 : 0x80, hi = b0 == 0xF4 ? 0x8F : 0xBF;
    if (left >= 4 && p[1] >= lo && p[1] <= hi && cont(2) && cont(3)) {
      pos += 4;
      return ((b0 & 0x07) << 18) | (char32_t{p[1] & 0x3Fu} << 12) | (char32_t{p[2] & 0x3Fu} << 6) |
             (p[3] & 0x3F);
    }
  }
  ++pos;
  return replacementCharacter;
}

// Writes the UTF-8 form of a scalar value (surrogates and values above U+10FFFF become U+FFFD)
// to out, which has room for 4 bytes, and returns its length.
std::size_t encodeUtf8(char32_t cp, char* out) noexcept;

// Appends the UTF-8 form of a scalar value (surrogates and values above U+10FFFF become
// U+FFFD).
void appendUtf8(std::string& out, char32_t cp);

// Number of code points in s, counting as nextCodePoint does.
std::size_t countCodePoints(std::string_view s) noexcept;
