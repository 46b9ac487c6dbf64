// White_Space, trimming, and the ASCII-reaching parts of simple case folding and lowering.
#include "text/unicode.h"

#include <cstddef>

#include "text/utf8.h"

bool isWhiteSpace(char32_t cp) noexcept {
  if (cp < 0x80) {
    return cp == 0x20 || (cp >= 0x09 && cp <= 0x0D);
  }
  switch (cp) {
    case 0x0085:
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

namespace {

// Byte length of the White_Space character that ends s, or 0. Matching the encoded forms is
// exact: their first bytes are lead bytes, so no earlier sequence can have swallowed them.
std::size_t trailingWhiteSpace(std::string_view s) noexcept {
  const std::size_t n = s.size();
  const auto at = [&](std::size_t back) { return static_cast<unsigned char>(s[n - back]); };
  if (n >= 1 && at(1) < 0x80) {
    return isWhiteSpace(at(1)) ? 1 : 0;
  }
  if (n >= 2 && at(2) == 0xC2 && (at(1) == 0x85 || at(1) == 0xA0)) {
    return 2;
  }
  if (n >= 3) {
    const char32_t cp = (char32_t{at(3)} << 16) | (char32_t{at(2)} << 8) | at(1);
    const bool space = cp == 0xE19A80                         // U+1680
                       || (cp >= 0xE28080 && cp <= 0xE2808A)  // U+2000..U+200A
                       || cp == 0xE280A8 || cp == 0xE280A9    // U+2028, U+2029
                       || cp == 0xE280AF || cp == 0xE2819F    // U+202F, U+205F
                       || cp == 0xE38080;                     // U+3000
    return space ? 3 : 0;
  }
  return 0;
}

template <int (*map)(char32_t)>
bool equalsMapped(std::string_view text, std::string_view ascii, bool mapAscii) noexcept {
  // Each character of ascii needs at least one byte of text and at most four.
  if (text.size() < ascii.size() || text.size() > 4 * ascii.size()) {
    return false;
  }
  std::size_t pos = 0;
  for (const char want : ascii) {
    if (pos == text.size()) {
      return false;
    }
    const int got = map(nextCodePoint(text, pos));
    if (got < 0 || got != (mapAscii ? map(static_cast<unsigned char>(want)) : want)) {
      return false;
    }
  }
  return pos == text.size();
}

}  // namespace

std::string_view trimWhiteSpace(std::string_view s) noexcept {
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t next = start;
    if (!isWhiteSpace(nextCodePoint(s, next))) {
      break;
    }
    start = next;
  }
  s.remove_prefix(start);
  while (const std::size_t n = trailingWhiteSpace(s)) {
    s.remove_suffix(n);
  }
  return s;
}

int asciiSimpleFold(char32_t cp) noexcept {
  if (cp < 0x80) {
    return cp >= 'A' && cp <= 'Z' ? static_cast<int>(cp + ('a' - 'A')) : static_cast<int>(cp);
  }
  switch (cp) {
    case 0x017F:
      return 's';
    case 0x212A:
      return 'k';
    default:
      return -1;
  }
}

int asciiSimpleLower(char32_t cp) noexcept {
  if (cp < 0x80) {
    return cp >= 'A' && cp <= 'Z' ? static_cast<int>(cp + ('a' - 'A')) : static_cast<int>(cp);
  }
  switch (cp) {
    case 0x0130:
      return 'i';
    case 0x212A:
      return 'k';
    default:
      return -1;
  }
}

bool equalsFoldedAscii(std::string_view text, std::string_view ascii) noexcept {
  return equalsMapped<asciiSimpleFold>(text, ascii, true);
}

bool equalsLoweredAscii(std::string_view text, std::string_view ascii) noexcept {
  return equalsMapped<asciiSimpleLower>(text, ascii, false);
}

bool startsWithLoweredAscii(std::string_view text, std::string_view ascii) noexcept {
  std::size_t pos = 0;
  for (const char want : ascii) {
    if (pos == text.size() || asciiSimpleLower(nextCodePoint(text, pos)) != want) {
      return false;
    }
  }
  return true;
}
