// UTF-8 decoding with replacement and UTF-8 encoding.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

inline constexpr char32_t replacementCharacter = 0xFFFD;

// Decodes the code point that starts at s[pos] and advances pos past it. A byte that does
// not begin a valid, complete, shortest-form sequence of a scalar value yields U+FFFD and
// advances pos by exactly one byte. Requires pos < s.size().
char32_t nextCodePoint(std::string_view s, std::size_t& pos) noexcept;

// Writes the UTF-8 form of a scalar value (surrogates and values above U+10FFFF become U+FFFD)
// to out, which has room for 4 bytes, and returns its length.
std::size_t encodeUtf8(char32_t cp, char* out) noexcept;

// Appends the UTF-8 form of a scalar value (surrogates and values above U+10FFFF become
// U+FFFD).
void appendUtf8(std::string& out, char32_t cp);

// Number of code points in s, counting as nextCodePoint does.
std::size_t countCodePoints(std::string_view s) noexcept;
