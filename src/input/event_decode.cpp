// The JSON wire form of POST /input, read by a streaming decoder of our own straight into an
// inputEvent. Its rules: member names are matched exactly, then under simple case folding; the
// last of duplicate members wins; null leaves a field alone except "x" and "y", which it
// empties; a value of the wrong JSON type fails; invalid UTF-8 and lone escaped surrogates
// become U+FFFD; only the first value counts, and the top value is an object or null.
#include <bitset>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "input/event.h"
#include "text/unicode.h"
#include "text/utf8.h"

namespace {

enum class field { none, type, x, y, button, deltaY, key, text, session };

struct member {
  std::string_view name;
  field target;
};

constexpr member members[] = {
    {"type", field::type},     {"x", field::x},
    {"y", field::y},           {"button", field::button},
    {"deltaY", field::deltaY}, {"key", field::key},
    {"text", field::text},     {"session", field::session},
};

// Exact match first, then simple case folding. No two of the eight names fold alike, so the
// second pass can only find what the first did not.
field fieldNamed(std::string_view name) noexcept {
  for (const member& m : members) {
    if (name == m.name) {
      return m.target;
    }
  }
  for (const member& m : members) {
    if (equalsFoldedAscii(name, m.name)) {
      return m.target;
    }
  }
  return field::none;
}

// The deepest nesting the decoder follows, the top object included; deeper fails. Skipping
// keeps one bit per level instead of recursing, so no body can exhaust the stack; 16384 bytes
// cannot close a value even 8192 levels deep anyway.
constexpr std::size_t maxDepth = 10000;

// Where decoded string bytes go.
struct appendSink {
  std::string& out;
  void bytes(std::string_view b) { out.append(b); }
  void codePoint(char32_t cp) { appendUtf8(out, cp); }
};

struct skipSink {
  void bytes(std::string_view) noexcept {}
  void codePoint(char32_t) noexcept {}
};

// Keeps a member name on the stack. A name longer than any UTF-8 spelling of the eight keys
// (7 characters of at most 3 bytes each) cannot match and is only marked too long.
struct nameSink {
  char buf[24];
  std::size_t size = 0;
  bool tooLong = false;
  void bytes(std::string_view b) noexcept {
    if (tooLong || b.size() > sizeof buf - size) {
      tooLong = true;
      return;
    }
    std::memcpy(buf + size, b.data(), b.size());
    size += b.size();
  }
  void codePoint(char32_t cp) noexcept {
    char enc[4];
    bytes(std::string_view(enc, encodeUtf8(cp, enc)));
  }
  field target() const noexcept {
    return tooLong ? field::none : fieldNamed(std::string_view(buf, size));
  }
};

bool isDigit(char c) noexcept { return c >= '0' && c <= '9'; }

int hexValue(char c) noexcept {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

class decoder {
 public:
  explicit decoder(std::string_view body) noexcept : s_(body) {}

  bool decode(inputEvent& event) {
    if (!skipSpace()) {
      return false;
    }
    if (s_[p_] == 'n') {
      return literal("null");  // leaves the record empty
    }
    if (s_[p_] != '{') {
      return false;
    }
    ++p_;
    if (!skipSpace()) {
      return false;
    }
    if (s_[p_] == '}') {
      return true;
    }
    for (;;) {
      if (s_[p_] != '"') {
        return false;
      }
      nameSink name;
      if (!string(name) || !colon() || !value(name.target(), event) || !skipSpace()) {
        return false;
      }
      if (s_[p_] == '}') {
        return true;  // the first value ends here; nothing after it is looked at
      }
      if (s_[p_] != ',') {
        return false;
      }
      ++p_;
      if (!skipSpace()) {
        return false;
      }
    }
  }

 private:
  // Skips JSON white space; false when the body ends first.
  bool skipSpace() noexcept {
    while (p_ < s_.size()) {
      const char c = s_[p_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
        return true;
      }
      ++p_;
    }
    return false;
  }

  bool literal(std::string_view word) noexcept {
    if (s_.substr(p_, word.size()) != word) {
      return false;
    }
    p_ += word.size();
    return true;
  }

  // After a member name: white space, ':', white space, then a value must start.
  bool colon() noexcept {
    if (!skipSpace() || s_[p_] != ':') {
      return false;
    }
    ++p_;
    return skipSpace();
  }

  // The value of one member of the top object; s_[p_] is its first byte.
  bool value(field target, inputEvent& event) {
    const char c = s_[p_];
    if (target == field::none) {
      return skipValue();
    }
    if (c == 'n') {
      if (!literal("null")) {
        return false;
      }
      if (target == field::x) {
        event.X.reset();
      } else if (target == field::y) {
        event.Y.reset();
      }
      return true;
    }
    switch (target) {
      case field::x:
      case field::y:
      case field::deltaY: {
        double v = 0;
        if ((c != '-' && !isDigit(c)) || !number(&v)) {
          return false;  // wrong type or malformed
        }
        if (target == field::x) {
          event.X = v;
        } else if (target == field::y) {
          event.Y = v;
        } else {
          event.DeltaY = v;
        }
        return true;
      }
      default: {
        if (c != '"') {
          return false;
        }
        std::string& out = target == field::type     ? event.Type
                           : target == field::button ? event.Button
                           : target == field::key    ? event.Key
                           : target == field::text   ? event.Text
                                                     : event.Session;
        out.clear();
        // The raw bytes up to the next quote bound the decoded length closely: one allocation.
        if (const void* q = std::memchr(s_.data() + p_ + 1, '"', s_.size() - p_ - 1)) {
          out.reserve(static_cast<std::size_t>(static_cast<const char*>(q) - (s_.data() + p_)));
        }
        appendSink sink{out};
        return string(sink);
      }
    }
  }

  // A string; s_[p_] is its opening quote. Decoded bytes go to sink.
  template <class sink>
  bool string(sink& out) {
    ++p_;
    for (;;) {
      // The longest run of bytes that stand for themselves: plain ASCII and valid UTF-8.
      const std::size_t start = p_;
      for (bool ascii = true;;) {
        if (ascii) {
          skipPlainWords();  // not straight after a non-ASCII character: text in other
        }                    // scripts would pay for a word test at every character
        if (p_ == s_.size()) {
          break;
        }
        const auto c = static_cast<unsigned char>(s_[p_]);
        ascii = c < 0x80;
        if (!ascii) {
          // Continuation bytes are never '"' or '\\', so decoding may look past the string.
          const std::size_t from = p_;
          if (nextCodePoint(s_, p_) == replacementCharacter && p_ - from == 1) {
            p_ = from;  // an invalid byte, not a real U+FFFD
            break;
          }
        } else if (c == '"' || c == '\\' || c < 0x20) {
          break;
        } else {
          ++p_;
        }
      }
      if (p_ > start) {
        out.bytes(s_.substr(start, p_ - start));
      }
      if (p_ == s_.size()) {
        return false;
      }
      const auto c = static_cast<unsigned char>(s_[p_]);
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c < 0x20) {
        return false;  // raw control characters are not allowed in JSON strings
      }
      if (c >= 0x80) {
        ++p_;
        out.codePoint(replacementCharacter);
      } else if (!escape(out)) {
        return false;
      }
    }
  }

  // Skips whole 8-byte words of plain ASCII string content: none of '"', '\\', a control
  // character or a byte of 0x80 and above. The word tests are exact about whether any byte
  // qualifies, so the byte loop after them decides.
  void skipPlainWords() noexcept {
    constexpr std::uint64_t ones = 0x0101010101010101;
    constexpr std::uint64_t highs = 0x8080808080808080;
    while (s_.size() - p_ >= 8) {
      std::uint64_t w;
      std::memcpy(&w, s_.data() + p_, 8);
      const std::uint64_t quote = w ^ (ones * '"');
      const std::uint64_t backslash = w ^ (ones * '\\');
      const std::uint64_t special = ((w - ones * 0x20) & ~w) | ((quote - ones) & ~quote) |
                                    ((backslash - ones) & ~backslash) | w;
      if ((special & highs) != 0) {
        return;
      }
      p_ += 8;
    }
  }

  // One escape; s_[p_] is its backslash.
  template <class sink>
  bool escape(sink& out) {
    if (s_.size() - p_ < 2) {
      return false;
    }
    const char e = s_[p_ + 1];
    p_ += 2;
    switch (e) {
      case '"':
        out.bytes("\"");
        return true;
      case '\\':
        out.bytes("\\");
        return true;
      case '/':
        out.bytes("/");
        return true;
      case 'b':
        out.bytes("\b");
        return true;
      case 'f':
        out.bytes("\f");
        return true;
      case 'n':
        out.bytes("\n");
        return true;
      case 'r':
        out.bytes("\r");
        return true;
      case 't':
        out.bytes("\t");
        return true;
      case 'u':
        break;
      default:
        return false;
    }
    const long hi = hex4(p_);
    if (hi < 0) {
      return false;
    }
    p_ += 4;
    char32_t cp = static_cast<char32_t>(hi);
    if (cp >= 0xD800 && cp <= 0xDFFF) {
      // A high surrogate takes a following escaped low surrogate with it; any other surrogate
      // becomes U+FFFD, and what follows it is read on its own.
      const long lo = cp <= 0xDBFF && s_.size() - p_ >= 2 && s_[p_] == '\\' && s_[p_ + 1] == 'u'
                          ? hex4(p_ + 2)
                          : -1;
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<char32_t>(lo) - 0xDC00);
        p_ += 6;
      } else {
        cp = replacementCharacter;
      }
    }
    out.codePoint(cp);
    return true;
  }

  // The four hex digits at s_[at], or -1.
  long hex4(std::size_t at) const noexcept {
    if (s_.size() - at < 4) {
      return -1;
    }
    long v = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      const int d = hexValue(s_[at + i]);
      if (d < 0) {
        return -1;
      }
      v = v * 16 + d;
    }
    return v;
  }

  // A number by the JSON grammar; s_[p_] is its first byte. Converts it into *out when out
  // is given: the nearest double, failing only when the number is too large for a double.
  bool number(double* out) noexcept {
    const std::size_t start = p_;
    if (s_[p_] == '-') {
      ++p_;
    }
    if (p_ == s_.size()) {
      return false;
    }
    if (s_[p_] == '0') {
      ++p_;
    } else if (isDigit(s_[p_])) {
      skipDigits();
    } else {
      return false;
    }
    if (p_ < s_.size() && s_[p_] == '.') {
      ++p_;
      if (p_ == s_.size() || !isDigit(s_[p_])) {
        return false;
      }
      skipDigits();
    }
    if (p_ < s_.size() && (s_[p_] == 'e' || s_[p_] == 'E')) {
      ++p_;
      if (p_ < s_.size() && (s_[p_] == '+' || s_[p_] == '-')) {
        ++p_;
      }
      if (p_ == s_.size() || !isDigit(s_[p_])) {
        return false;
      }
      skipDigits();
    }
    if (out == nullptr) {
      return true;
    }
    const char* first = s_.data() + start;
    const char* last = s_.data() + p_;
    const auto [end, ec] = std::from_chars(first, last, *out);
    if (ec == std::errc::result_out_of_range && belowOne(first, last)) {
      // libstdc++ reports a result that underflows to zero as out of range and leaves *out
      // alone; the nearest double is then a zero of the number's sign. (Subnormal results
      // come back as values.) Only a number too large for a double is a failure.
      *out = *first == '-' ? -0.0 : 0.0;
      return true;
    }
    return ec == std::errc() && end == last;
  }

  void skipDigits() noexcept {
    while (p_ < s_.size() && isDigit(s_[p_])) {
      ++p_;
    }
  }

  // Whether the well-formed JSON number [p, last) has a magnitude below 1, from the place of
  // its first significant digit and its exponent. Out-of-range results lie below 1e-323 or
  // above 1e308, so this tells underflow from overflow.
  static bool belowOne(const char* p, const char* last) noexcept {
    if (*p == '-') {
      ++p;
    }
    std::int64_t place = 0;  // decimal place of the first significant digit, 0 = units
    if (*p != '0') {
      const char* start = p;  // no leading zeros in JSON: this digit is significant
      while (p != last && isDigit(*p)) {
        ++p;
      }
      place = (p - start) - 1;
    } else {
      ++p;
      if (p == last || *p != '.') {
        return true;  // zero
      }
      for (++p, place = -1; p != last && *p == '0'; ++p) {
        --place;
      }
      if (p == last || !isDigit(*p)) {
        return true;  // zero
      }
    }
    while (p != last && *p != 'e' && *p != 'E') {
      ++p;
    }
    std::int64_t exponent = 0;
    bool negative = false;
    if (p != last) {
      ++p;
      if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
      }
      for (; p != last; ++p) {
        if (exponent < 1'000'000'000) {  // saturate: far beyond any double's range
          exponent = exponent * 10 + (*p - '0');
        }
      }
    }
    return place + (negative ? -exponent : exponent) < 0;
  }

  // Skips one well-formed value of any kind without recursion; s_[p_] is its first byte.
  bool skipValue() {
    std::bitset<maxDepth> inObject;  // per open container: object (set) or array
    std::size_t depth = 1;           // the top object is open
    for (;;) {
      // A value starts at s_[p_].
      const char c = s_[p_];
      bool closed = true;  // whether the value is complete once its first token is read
      if (c == '{' || c == '[') {
        if (depth == maxDepth) {
          return false;
        }
        inObject[depth++] = c == '{';
        ++p_;
        if (!skipSpace()) {
          return false;
        }
        if (s_[p_] == (c == '{' ? '}' : ']')) {
          ++p_;
          --depth;
        } else if (c == '[' || memberName()) {
          closed = false;  // the first element or member value follows
        } else {
          return false;
        }
      } else if (c == '"') {
        skipSink sink;
        if (!string(sink)) {
          return false;
        }
      } else if (c == '-' || isDigit(c)) {
        if (!number(nullptr)) {
          return false;
        }
      } else if (!(c == 't'   ? literal("true")
                   : c == 'f' ? literal("false")
                              : c == 'n' && literal("null"))) {
        return false;
      }
      // After a complete value: close containers or move on to the next element.
      while (closed) {
        if (depth == 1) {
          return true;
        }
        if (!skipSpace()) {
          return false;
        }
        const bool object = inObject[depth - 1];
        if (s_[p_] == (object ? '}' : ']')) {
          ++p_;
          --depth;
          continue;
        }
        if (s_[p_] != ',') {
          return false;
        }
        ++p_;
        if (!skipSpace() || (object && !memberName())) {
          return false;
        }
        closed = false;
      }
      if (!skipSpace()) {
        return false;
      }
    }
  }

  // Inside a skipped object: a name and its colon; s_[p_] should be the opening quote.
  bool memberName() {
    skipSink sink;
    return s_[p_] == '"' && string(sink) && colon();
  }

  std::string_view s_;
  std::size_t p_ = 0;
};

}  // namespace

bool decodeEvent(std::string_view body, inputEvent& event) { return decoder(body).decode(event); }

bool firstValueEnd::operator()(std::string_view bytes) noexcept {
  for (std::size_t i = 0; i < bytes.size() && !ended_; ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (!started_) {
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        continue;
      }
      started_ = true;
      if (c == '{') {
        depth_ = 1;
      } else if (c == 'n') {
        nullLeft_ = 3;
      } else {
        ended_ = true;  // the top value is an object or null, or decoding fails here
      }
    } else if (nullLeft_ > 0) {
      ended_ = --nullLeft_ == 0;
    } else if (inString_) {
      if (escaped_) {
        escaped_ = false;
      } else if (c == '\\') {
        escaped_ = true;
      } else if (c == '"') {
        inString_ = false;
      } else if (c < 0x20) {
        ended_ = true;
      }
    } else if (c == '"') {
      inString_ = true;
    } else if (c == '{' || c == '[') {
      ++depth_;
    } else if (c == '}' || c == ']') {
      ended_ = --depth_ == 0;
    }
  }
  return ended_;
}
