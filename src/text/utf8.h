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
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(pos);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  std::size_t len = 0;
  char32_t cp = 0;
  // The second byte's range rules out overlong forms, surrogates and values past U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    ++pos;
    return replacementCharacter;
  }
  if (s.size() - pos < len) {
    ++pos;
    return replacementCharacter;
  }
  for (std::size_t i = 1; i < len; ++i) {
    const unsigned char b = byte(pos + i);
    const unsigned char min = i == 1 ? lo : 0x80, max = i == 1 ? hi : 0xBF;
    if (b < min || b > max) {
      ++pos;
      return replacementCharacter;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  pos += len;
  return cp;
}

// Writes the UTF-8 form of a scalar value (surrogates and values above U+10FFFF become U+FFFD)
// to out, which has room for 4 bytes, and returns its length.
std::size_t encodeUtf8(char32_t cp, char* out) noexcept;

// Appends the UTF-8 form of a scalar value (surrogates and values above U+10FFFF become
// U+FFFD).
void appendUtf8(std::string& out, char32_t cp);

// Number of code points in s, counting as nextCodePoint does.
std::size_t countCodePoints(std::string_view s) noexcept;
