// White_Space, trimming, and the ASCII-reaching parts of simple case folding and lowering.
#include "text/unicode.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "text/utf8.h"

namespace {

std::string utf8(char32_t cp) {
  std::string s;
  appendUtf8(s, cp);
  return s;
}

TEST(unicodeTest, whiteSpaceIsExactlyTheUnicodeProperty) {
  const std::vector<char32_t> expected = {
      0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680,
      0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
      0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000,
  };
  std::vector<char32_t> found;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (isWhiteSpace(cp)) {
      found.push_back(cp);
    }
  }
  EXPECT_EQ(found, expected);
  // Not white space: the information separators, zero-width characters, the Mongolian vowel
  // separator (no longer White_Space since Unicode 6.3).
  for (const char32_t cp :
       {0x1C, 0x1D, 0x1E, 0x1F, 0x180E, 0x200B, 0x200C, 0x200D, 0x2060, 0xFEFF}) {
    EXPECT_FALSE(isWhiteSpace(cp)) << std::hex << static_cast<unsigned long>(cp);
  }
}

struct trimCase {
  std::string_view in;
  std::string_view out;
};

const trimCase trimCases[] = {
    {"", ""},
    {" ", ""},
    {" \t\n\v\f\r", ""},
    {" a ", "a"},
    {"a b", "a b"},  // inner white space stays
    {"\xC2\x85"
     "a"
     "\xC2\xA0",
     "a"},  // U+0085, U+00A0
    {"\xE1\x9A\x80"
     "a"
     "\xE3\x80\x80",
     "a"},  // U+1680, U+3000
    {"\xE2\x80\x80\xE2\x80\x8A"
     "a"
     "\xE2\x80\xA8\xE2\x80\xA9",
     "a"},
    {"\xE2\x80\xAF"
     "a"
     "\xE2\x81\x9F",
     "a"},  // U+202F, U+205F
    {"\xE2\x80\x8B"
     "a"
     "\xE2\x80\x8B",
     "\xE2\x80\x8B"
     "a"
     "\xE2\x80\x8B"},  // U+200B stays
    {"\xEF\xBB\xBF"
     "a",
     "\xEF\xBB\xBF"
     "a"},  // U+FEFF stays
    {"\x1C"
     "a"
     "\x1F",
     "\x1C"
     "a"
     "\x1F"},
    {"\xE2\x80\x8B", "\xE2\x80\x8B"},
    // Invalid bytes are not white space and stop trimming.
    {"\xFF a \xFF", "\xFF a \xFF"},
    {" \xFF ", "\xFF"},
    {"\xA0 a", "\xA0 a"},          // a lone continuation byte is not U+00A0
    {"a \x80\x80", "a \x80\x80"},  // the tail of U+2000 without its lead byte
    {"a\xE2\x80", "a\xE2\x80"},    // truncated U+2000
    {"\xF0\xE2\x80\xA8", "\xF0"},  // the lead byte F0 cannot swallow E2: U+2028 is trimmed
    {"\xC2\x85\xC2", "\xC2"},
};

TEST(unicodeTest, trimWhiteSpaceTable) {
  for (const trimCase& c : trimCases) {
    EXPECT_EQ(trimWhiteSpace(c.in), c.out) << testing::PrintToString(std::string(c.in));
  }
}

TEST(unicodeTest, trimmingEveryWhiteSpaceCharacterOnEitherSide) {
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) {
      continue;
    }
    const std::string c = utf8(cp);
    const std::string s = c + "x" + c;
    ASSERT_EQ(trimWhiteSpace(s), isWhiteSpace(cp) ? "x" : s) << std::hex << (unsigned long)cp;
  }
}

TEST(unicodeTest, onlyTheDocumentedCharactersFoldOrLowerToAscii) {
  std::vector<char32_t> folds, lowers;
  for (char32_t cp = 0x80; cp <= 0x10FFFF; ++cp) {
    if (asciiSimpleFold(cp) >= 0) {
      folds.push_back(cp);
    }
    if (asciiSimpleLower(cp) >= 0) {
      lowers.push_back(cp);
    }
  }
  EXPECT_EQ(folds, (std::vector<char32_t>{0x017F, 0x212A}));
  EXPECT_EQ(lowers, (std::vector<char32_t>{0x0130, 0x212A}));
  EXPECT_EQ(asciiSimpleFold(0x017F), 's');
  EXPECT_EQ(asciiSimpleFold(0x212A), 'k');
  EXPECT_EQ(asciiSimpleLower(0x0130), 'i');
  EXPECT_EQ(asciiSimpleLower(0x212A), 'k');
  for (char32_t cp = 0; cp < 0x80; ++cp) {
    const int lower = cp >= 'A' && cp <= 'Z' ? static_cast<int>(cp) + 32 : static_cast<int>(cp);
    EXPECT_EQ(asciiSimpleFold(cp), lower);
    EXPECT_EQ(asciiSimpleLower(cp), lower);
  }
}

struct compareCase {
  std::string_view text;
  std::string_view ascii;
  bool folded;
  bool lowered;
};

const compareCase compareCases[] = {
    {"type", "type", true, true},
    {"TYPE", "type", true, true},
    {"Type", "type", true, true},
    {"deltay", "deltaY", true, false},  // lowered text is compared with ascii as written
    {"DELTAY", "deltaY", true, false},
    {"DELTAY", "deltay", true, true},
    {"\xE2\x84\xAA"
     "ey",
     "key", true, true},  // KELVIN SIGN
    {"\xC5\xBF"
     "e\xC5\xBF\xC5\xBF"
     "ion",
     "session", true, false},  // long s folds only
    {"\xC4\xB0"
     "ns",
     "ins", false, true},  // dotted capital I lowers only
    {"\xC4\xB1"
     "ns",
     "ins", false, false},  // dotless small i: neither
    {"typ", "type", false, false},
    {"types", "type", false, false},
    {"type ", "type", false, false},
    {"ty pe", "type", false, false},
    {"t\xFFpe", "type", false, false},
    {"", "", true, true},
    {"", "x", false, false},
    {"\xEF\xBC\xB4"
     "ype",
     "type", false, false},  // FULLWIDTH T
};

TEST(unicodeTest, comparisonsTable) {
  for (const compareCase& c : compareCases) {
    EXPECT_EQ(equalsFoldedAscii(c.text, c.ascii), c.folded)
        << testing::PrintToString(std::string(c.text)) << " ~ " << c.ascii;
    EXPECT_EQ(equalsLoweredAscii(c.text, c.ascii), c.lowered)
        << testing::PrintToString(std::string(c.text)) << " ~ " << c.ascii;
  }
}

TEST(unicodeTest, startsWithLoweredAsciiTable) {
  const struct {
    std::string_view text, prefix;
    bool starts;
  } cases[] = {
      {"application/json", "application/json", true},
      {"APPLICATION/JSON; charset=utf-8", "application/json", true},
      {"appl\xC4\xB0"
       "cation/json",
       "application/json", true},  // U+0130 lowers to i
      {"appl\xC4\xB1"
       "cation/json",
       "application/json", false},  // dotless small i stays itself
      {"application/jso", "application/json", false},
      {"text/plain", "application/json", false},
      {"\xFF"
       "pplication/json",
       "application/json", false},
      {"\xE2\x84\xAA"
       "ey",
       "key", true},  // KELVIN SIGN lowers to k
      {"anything", "", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(startsWithLoweredAscii(c.text, c.prefix), c.starts)
        << testing::PrintToString(std::string(c.text));
  }
}

}  // namespace
