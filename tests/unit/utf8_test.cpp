// UTF-8 decoding with replacement, encoding and counting, by tables and exhaustive sweeps.
#include "text/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

// Code points as nextCodePoint reads them, one after another.
std::vector<char32_t> decodeAll(std::string_view s) {
  std::vector<char32_t> out;
  for (std::size_t pos = 0; pos < s.size();) {
    out.push_back(nextCodePoint(s, pos));
  }
  return out;
}

struct decodeCase {
  std::string_view bytes;
  std::vector<char32_t> codePoints;
};

constexpr char32_t bad = replacementCharacter;

const decodeCase decodeCases[] = {
    {"a", {'a'}},
    {std::string_view("\0", 1), {0}},
    {"\x7F", {0x7F}},
    {"\xC2\x80", {0x80}},
    {"\xDF\xBF", {0x7FF}},
    {"\xE0\xA0\x80", {0x800}},
    {"\xED\x9F\xBF", {0xD7FF}},
    {"\xEE\x80\x80", {0xE000}},
    {"\xEF\xBF\xBD", {0xFFFD}},  // a real U+FFFD
    {"\xEF\xBF\xBF", {0xFFFF}},
    {"\xF0\x90\x80\x80", {0x10000}},
    {"\xF0\x9F\x98\x80", {0x1F600}},
    {"\xF4\x8F\xBF\xBF", {0x10FFFF}},
    // Each byte that does not begin a valid sequence is one U+FFFD.
    {"\x80", {bad}},
    {"\xBF", {bad}},
    {"\xC0\x80", {bad, bad}},           // overlong NUL
    {"\xC1\xBF", {bad, bad}},           // overlong
    {"\xE0\x80\x80", {bad, bad, bad}},  // overlong
    {"\xE0\x9F\xBF", {bad, bad, bad}},  // overlong
    {"\xED\xA0\x80", {bad, bad, bad}},  // encoded surrogate U+D800
    {"\xED\xBF\xBF", {bad, bad, bad}},  // encoded surrogate U+DFFF
    {"\xF0\x80\x80\x80", {bad, bad, bad, bad}},
    {"\xF0\x8F\xBF\xBF", {bad, bad, bad, bad}},  // overlong
    {"\xF4\x90\x80\x80", {bad, bad, bad, bad}},  // above U+10FFFF
    {"\xF5\x80\x80\x80", {bad, bad, bad, bad}},
    {"\xFE", {bad}},
    {"\xFF", {bad}},
    {"\xC3", {bad}},                    // truncated at the end
    {"\xE2\x82", {bad, bad}},           // truncated at the end
    {"\xF0\x9F\x98", {bad, bad, bad}},  // truncated at the end
    {"\xC3\x28", {bad, '('}},           // bad continuation: the next byte is read again
    {"\xE2\x28\xA1", {bad, '(', bad}},
    {"\xE2\x82\x28", {bad, bad, '('}},
    {"\xF0\x9F\x98\x28", {bad, bad, bad, '('}},
    {"\xF0\xE2\x82\xAC", {bad, 0x20AC}},  // a lead byte resynchronises
    {"a\xC3\xA9z", {'a', 0xE9, 'z'}},
};

TEST(utf8Test, nextCodePointTable) {
  for (const decodeCase& c : decodeCases) {
    EXPECT_EQ(decodeAll(c.bytes), c.codePoints) << testing::PrintToString(std::string(c.bytes));
    // The same bytes followed by continuation bytes outside the view: never read.
    const std::string padded = std::string(c.bytes) + "\x80\x80\x80";
    EXPECT_EQ(decodeAll(std::string_view(padded).substr(0, c.bytes.size())), c.codePoints)
        << testing::PrintToString(std::string(c.bytes));
  }
}

// The definition, independently of the decoder's range tables: the bytes from s[0] are a
// valid sequence of length n when they have the bit pattern of an n-byte form and carry a
// scalar value whose shortest form is n bytes long.
std::size_t validLength(std::string_view s, char32_t& cp) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  std::size_t n = 0;
  if (b(0) < 0x80) {
    cp = b(0);
    return 1;
  } else if ((b(0) & 0xE0) == 0xC0) {
    n = 2;
    cp = b(0) & 0x1F;
  } else if ((b(0) & 0xF0) == 0xE0) {
    n = 3;
    cp = b(0) & 0x0F;
  } else if ((b(0) & 0xF8) == 0xF0) {
    n = 4;
    cp = b(0) & 0x07;
  } else {
    return 0;
  }
  if (s.size() < n) {
    return 0;
  }
  for (std::size_t i = 1; i < n; ++i) {
    if ((b(i) & 0xC0) != 0x80) {
      return 0;
    }
    cp = (cp << 6) | (b(i) & 0x3F);
  }
  const bool scalar = cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
  const std::size_t shortest = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
  return scalar && shortest == n ? n : 0;
}

void expectAsDefined(std::string_view bytes) {
  // Decode a view whose next byte is a continuation byte, so reading past its end shows.
  const std::string padded = std::string(bytes) + "\x80\x80\x80";
  const std::string_view s = std::string_view(padded).substr(0, bytes.size());
  char32_t want = 0;
  std::size_t wantLength = validLength(s, want);
  if (wantLength == 0) {
    want = replacementCharacter;
    wantLength = 1;
  }
  std::size_t pos = 0;
  const char32_t got = nextCodePoint(s, pos);
  ASSERT_EQ(got, want) << testing::PrintToString(std::string(s));
  ASSERT_EQ(pos, wantLength) << testing::PrintToString(std::string(s));
}

TEST(utf8Test, nextCodePointMatchesTheDefinitionForEveryShortInput) {
  std::string s;
  for (int a = 0; a < 256; ++a) {
    s.assign(1, static_cast<char>(a));
    expectAsDefined(s);
    for (int b = 0; b < 256; ++b) {
      s.assign({static_cast<char>(a), static_cast<char>(b)});
      expectAsDefined(s);
      if (a < 0xC0) {
        continue;  // the first byte alone decides: the third cannot matter
      }
      for (int c = 0; c < 256; ++c) {
        s.assign({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)});
        expectAsDefined(s);
      }
    }
  }
}

TEST(utf8Test, nextCodePointMatchesTheDefinitionForFourByteForms) {
  // Every lead byte from 0xF0 with every second byte, and the edges of the third and fourth.
  const int edges[] = {0x00, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xFF};
  std::string s;
  for (int a = 0xF0; a < 0x100; ++a) {
    for (int b = 0; b < 256; ++b) {
      for (const int c : edges) {
        for (const int d : edges) {
          s.assign({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c),
                    static_cast<char>(d)});
          expectAsDefined(s);
        }
      }
    }
  }
}

TEST(utf8Test, everyScalarValueRoundTrips) {
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) {
      continue;
    }
    std::string s;
    appendUtf8(s, cp);
    std::size_t pos = 0;
    ASSERT_EQ(nextCodePoint(s, pos), cp);
    ASSERT_EQ(pos, s.size());
    ASSERT_EQ(countCodePoints(s), 1u);
  }
}

TEST(utf8Test, encodingReplacesWhatIsNoScalarValue) {
  for (const char32_t cp : {char32_t{0xD800}, char32_t{0xDBFF}, char32_t{0xDC00}, char32_t{0xDFFF},
                            char32_t{0x110000}, char32_t{0xFFFFFFFF}}) {
    std::string s;
    appendUtf8(s, cp);
    EXPECT_EQ(s, "\xEF\xBF\xBD") << std::hex << static_cast<unsigned long>(cp);
  }
  char buf[4];
  EXPECT_EQ(encodeUtf8(0x41, buf), 1u);
  EXPECT_EQ(encodeUtf8(0x7FF, buf), 2u);
  EXPECT_EQ(encodeUtf8(0xFFFF, buf), 3u);
  EXPECT_EQ(encodeUtf8(0x10FFFF, buf), 4u);
}

struct countCase {
  std::string_view bytes;
  std::size_t count;
};

const countCase countCases[] = {
    {"", 0},
    {"abc", 3},
    {"\xC3\xA9t\xC3\xA9", 3},
    {"\xF0\x9F\x98\x80", 1},  // outside the BMP: one code point
    {"\xE2\x82", 2},          // each invalid byte counts once
    {"\xFF\xFE", 2},
    {"a\xED\xA0\x80z", 5},
};

TEST(utf8Test, countCodePointsTable) {
  for (const countCase& c : countCases) {
    EXPECT_EQ(countCodePoints(c.bytes), c.count) << testing::PrintToString(std::string(c.bytes));
  }
}

}  // namespace
