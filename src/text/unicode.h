// The few Unicode properties that decoding and key parsing need: White_Space, trimming, and
// the parts of simple case folding and simple lower-casing that can reach ASCII.
#pragma once

#include <string_view>

// True for the 25 code points with the Unicode White_Space property: U+0009..U+000D, U+0020,
// U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000. Zero-width
// characters (U+200B, U+FEFF) and the separators U+001C..U+001F are not among them.
bool isWhiteSpace(char32_t cp) noexcept;

// s without its leading and trailing White_Space characters. A byte that does not begin a
// valid UTF-8 sequence is not white space, so trimming stops at it.
std::string_view trimWhiteSpace(std::string_view s) noexcept;

// What simple case folding (CaseFolding.txt, statuses C and S) and the simple lower-case
// mapping (UnicodeData.txt) give, but only where the result is ASCII: the only callers compare
// with ASCII names, so every other result is reported as -1 ("not ASCII") instead of being
// tabulated. Besides ASCII itself (A-Z to a-z, the rest unchanged) exactly these reach ASCII
// (checked against Unicode 14; multi-character full foldings such as U+00DF and U+FB01 are not
// simple mappings):
//   fold:  U+017F LATIN SMALL LETTER LONG S -> 's', U+212A KELVIN SIGN -> 'k'
//   lower: U+0130 LATIN CAPITAL LETTER I WITH DOT ABOVE -> 'i', U+212A KELVIN SIGN -> 'k'
// U+0130 has no simple case folding (only the full and Turkic ones), and U+017F is already
// lower case, so the two sets differ.
int asciiSimpleFold(char32_t cp) noexcept;
int asciiSimpleLower(char32_t cp) noexcept;

// True when text (UTF-8, invalid bytes counting as U+FFFD) is, code point for code point,
// equal to ascii under simple case folding of both sides / under simple lower-casing of text.
// ascii must be ASCII; for equalsLoweredAscii it is compared as written.
bool equalsFoldedAscii(std::string_view text, std::string_view ascii) noexcept;
bool equalsLoweredAscii(std::string_view text, std::string_view ascii) noexcept;

// True when text, simply lower-cased code point for code point (invalid bytes counting as
// U+FFFD), begins with ascii, which must be ASCII and is compared as written.
bool startsWithLoweredAscii(std::string_view text, std::string_view ascii) noexcept;
