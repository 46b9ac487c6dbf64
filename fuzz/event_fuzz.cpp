// Arbitrary bodies through decodeEvent and validateEvent. Beyond "no crash, no sanitizer
// report", every body is decoded a second time by a reference built on Boost.JSON's SAX parser
// and glibc's strtod, and the two must agree on success and on the record.
#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/src.hpp>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "input/event.h"
#include "input/keys.h"
#include "text/unicode.h"
#include "text/utf8.h"

namespace {

namespace json = boost::json;

// Invalid bytes replaced by U+FFFD, as the wire form wants.
std::string sanitized(std::string_view s) {
  std::string out;
  for (std::size_t pos = 0; pos < s.size();) {
    const std::size_t from = pos;
    const char32_t cp = nextCodePoint(s, pos);
    // A U+FFFD really present in the input spans three bytes and is copied as it stands; only one
    // that stands for a single consumed byte is an invalid byte. So "a\xFFb" becomes
    // "a\xEF\xBF\xBDb".
    if (cp == replacementCharacter && pos - from == 1) {
      appendUtf8(out, cp);
    } else {
      out.append(s.substr(from, pos - from));
    }
  }
  return out;
}

bool validUtf8(std::string_view s) { return sanitized(s) == s; }

enum class field { none, type, x, y, button, deltaY, key, text, session };

field fieldNamed(std::string_view name) {
  static constexpr std::pair<std::string_view, field> names[] = {
      {"type", field::type},     {"x", field::x},
      {"y", field::y},           {"button", field::button},
      {"deltaY", field::deltaY}, {"key", field::key},
      {"text", field::text},     {"session", field::session}};
  for (const auto& [n, f] : names) {
    if (name == n) {
      return f;
    }
  }
  for (const auto& [n, f] : names) {
    if (equalsFoldedAscii(name, n)) {
      return f;
    }
  }
  return field::none;
}

// The reference decoder: SAX events in order, applied with the wire form's rules.
struct reference {
  // basic_parser requires these four limits of its handler. At the largest size_t they never make
  // the reference refuse a body for its size.
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);

  inputEvent event;
  bool refused = false;  // the body parses but cannot fill the record
  // Number of open containers: 0 at the top value, 1 directly inside it.
  int depth = 0;
  // Set by keys at depth 1 only, so it still names the outer member while a nested value is being
  // read.
  field current = field::none;
  // Collects the pieces of one key, string or number. They share it, so each finishing handler
  // must clear it before the next token.
  std::string part;

  // Members with unknown names leave current at none, so their values are skipped whatever their
  // type.
  bool atMember() const { return depth == 1 && current != field::none; }
  bool isText(field f) const {
    return f == field::type || f == field::button || f == field::key || f == field::text ||
           f == field::session;
  }
  bool isNumber(field f) const { return f == field::x || f == field::y || f == field::deltaY; }

  bool on_document_begin(json::error_code&) { return true; }
  bool on_document_end(json::error_code&) { return true; }
  bool on_object_begin(json::error_code&) { return container(); }
  bool on_array_begin(json::error_code&) {
    refused = refused || depth == 0;  // the top value must be an object or null
    return container();
  }
  bool container() {
    // Tested before depth grows, so it judges the container's own place: {"x":{}} is refused,
    // while {"other":{"x":"a"}} passes because the inner x sits at depth 2.
    refused = refused || atMember();
    ++depth;
    return true;
  }
  bool on_array_end(std::size_t, json::error_code&) { return --depth, true; }
  bool on_object_end(std::size_t, json::error_code&) { return --depth, true; }
  bool on_key_part(json::string_view s, std::size_t, json::error_code&) {
    part.append(s.data(), s.size());
    return true;
  }
  bool on_key(json::string_view s, std::size_t, json::error_code&) {
    part.append(s.data(), s.size());
    if (depth == 1) {
      // Sanitized only after the pieces are joined, since a multi-byte character split between two
      // pieces would look invalid in each.
      current = fieldNamed(sanitized(part));
    }
    part.clear();
    return true;
  }
  bool on_string_part(json::string_view s, std::size_t, json::error_code&) {
    part.append(s.data(), s.size());
    return true;
  }
  bool on_string(json::string_view s, std::size_t, json::error_code&) {
    part.append(s.data(), s.size());
    scalar();
    if (atMember()) {
      if (isText(current)) {
        // Assignment makes the last of several duplicate members win.
        text(current) = sanitized(part);
      } else {
        refused = true;
      }
    }
    part.clear();
    return true;
  }
  bool on_number_part(json::string_view s, json::error_code&) {
    part.append(s.data(), s.size());
    return true;
  }
  bool on_int64(std::int64_t, json::string_view s, json::error_code&) { return number(s); }
  bool on_uint64(std::uint64_t, json::string_view s, json::error_code&) { return number(s); }
  bool on_double(double, json::string_view s, json::error_code&) { return number(s); }
  // Ignores the value Boost.JSON computed and converts the joined digits again with strtod, so
  // that rounding doesn't depend on the parser under comparison.
  bool number(json::string_view s) {
    part.append(s.data(), s.size());
    scalar();
    if (atMember()) {
      if (!isNumber(current)) {
        refused = true;
      } else {
        // strtod sets errno on a range error but doesn't clear it on success, so a stale ERANGE
        // must be removed first.
        errno = 0;
        const double v = std::strtod(part.c_str(), nullptr);  // correctly rounded in glibc
        if (errno == ERANGE && std::isinf(v)) {
          refused = true;  // too large for a double; underflow is a value
        } else if (current == field::x) {
          event.X = v;
        } else if (current == field::y) {
          event.Y = v;
        } else {
          event.DeltaY = v;
        }
      }
    }
    part.clear();
    return true;
  }
  bool on_bool(bool, json::error_code&) {
    scalar();
    refused = refused || atMember();
    return true;
  }
  // A null is accepted anywhere, the top value included. It empties X or Y, so {"x":1,"x":null}
  // ends without X, but leaves other fields as they were: {"key":"a","key":null} keeps "a".
  bool on_null(json::error_code&) {
    if (atMember()) {
      if (current == field::x) {
        event.X.reset();
      } else if (current == field::y) {
        event.Y.reset();
      }
    }
    return true;
  }
  bool on_comment_part(json::string_view, json::error_code&) { return true; }
  bool on_comment(json::string_view, json::error_code&) { return true; }

  void scalar() { refused = refused || depth == 0; }
  // Anything that isn't one of the four named fields falls through to Session, so callers must
  // test isText first.
  std::string& text(field f) {
    return f == field::type     ? event.Type
           : f == field::button ? event.Button
           : f == field::key    ? event.Key
           : f == field::text   ? event.Text
                                : event.Session;
  }
};

// Boost.JSON 1.81 refuses escaped lone surrogates, which the wire form turns into U+FFFD;
// bodies that may hold one are not compared.
bool mayHoldEscapedSurrogate(std::string_view s) {
  for (std::size_t i = 0; i + 3 < s.size(); ++i) {
    // Deliberately broad: proper surrogate pairs and an escaped backslash followed by "ud8" match
    // too, and merely go uncompared. The test for '\0' is needed because strchr also finds the
    // terminator of its string.
    if (s[i] == '\\' && s[i + 1] == 'u' && (s[i + 2] == 'd' || s[i + 2] == 'D') &&
        std::strchr("89abcdefABCDEF", s[i + 3]) != nullptr && s[i + 3] != '\0') {
      return true;
    }
  }
  return false;
}

// Compares bits, so 0.0 and -0.0 count as different.
bool sameDouble(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool sameRecord(const inputEvent& a, const inputEvent& b) {
  const auto sameOpt = [](const std::optional<double>& p, const std::optional<double>& q) {
    return p.has_value() == q.has_value() && (!p || sameDouble(*p, *q));
  };
  return a.Type == b.Type && sameOpt(a.X, b.X) && sameOpt(a.Y, b.Y) && a.Button == b.Button &&
         sameDouble(a.DeltaY, b.DeltaY) && a.Key == b.Key && a.Text == b.Text &&
         a.Session == b.Session;
}

void compareWithReference(std::string_view body, bool decoded, const inputEvent& event) {
  if (mayHoldEscapedSurrogate(body)) {
    return;
  }
  json::parse_options options;
  // Boost.JSON's default depth limit of 32 would refuse deeper nesting, and without
  // allow_invalid_utf8 bad bytes would fail the parse before sanitized could replace them.
  options.max_depth = 10000;
  options.allow_invalid_utf8 = true;
  json::basic_parser<reference> parser(options);
  json::error_code ec;
  // write_some stops after the first complete value instead of reporting the bytes behind it as an
  // error; false says no further buffer follows.
  parser.write_some(false, body.data(), body.size(), ec);
  if (ec == json::error::exponent_overflow) {
    return;  // Boost.JSON refuses exponents beyond 32 bits; the wire form reads 0 or overflow
  }
  const bool expected = !ec && parser.done() && !parser.handler().refused;
  check(decoded == expected,
        decoded ? "decoded a body the reference refuses" : "refused a body the reference decodes");
  if (decoded) {
    check(sameRecord(event, parser.handler().event), "record differs from the reference");
  }
}

void checkValidated(const inputEvent& e) {
  // The session limit applies to the trimmed size in bytes, whereas the key limit below applies to
  // the untrimmed size.
  const std::size_t session = trimWhiteSpace(e.Session).size();
  check(session >= 1 && session <= 64, "session guarantee");
  if (e.Type == "key") {
    check(!trimWhiteSpace(e.Key).empty() && e.Key.size() <= 64, "key guarantee");
    std::vector<std::string> keys;
    // parseKey returns an error code, so the negation means success. A validated key may still
    // fail to parse, but must then leave the list empty.
    if (!parseKey(e.Key, keys)) {
      check(!keys.empty(), "parsed chord without keys");
    } else {
      check(keys.empty(), "failed chord left keys");
    }
  } else if (e.Type == "text") {
    check(!e.Text.empty() && countCodePoints(e.Text) <= 1000, "text guarantee");
  } else {
    // X and Y are tested for presence before being dereferenced. A NaN fails too, as its
    // comparisons are false.
    check(e.X && e.Y && *e.X >= 0 && *e.X <= 1 && *e.Y >= 0 && *e.Y <= 1, "coordinates");
    check(e.Button == "left" || e.Button == "right" || e.Button == "middle", "button");
    check(std::isfinite(e.DeltaY) && e.DeltaY >= -10000 && e.DeltaY <= 10000, "delta");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string_view body = input.substr(0, inputBodyLimit);
  const bool wentOn = input.size() > inputBodyLimit;

  inputEvent event;
  const bool decoded = decodeEvent(body, event);
  compareWithReference(body, decoded, event);
  // Reading stops where firstValueEnd says, whatever the pieces the bytes come in; what was
  // read by then decodes as the whole body does.
  firstValueEnd end;
  std::size_t cut = body.size();
  // The first input byte picks pieces of 1 to 7 bytes: 9 gives 1 + 9 % 7 = 3. Empty input has no
  // first byte to read.
  const std::size_t piece = size == 0 ? 1 : 1 + data[0] % 7;
  for (std::size_t at = 0; at < body.size(); at += piece) {
    if (end(body.substr(at, piece))) {
      // The whole piece counts as read even if the value ended inside it. With 10 bytes in pieces
      // of 4, the last starts at 8 and is clamped from 12 to 10.
      cut = std::min(body.size(), at + piece);
      break;
    }
  }
  inputEvent early;
  const bool earlyDecoded = decodeEvent(body.substr(0, cut), early);
  check(earlyDecoded == decoded && (!decoded || sameRecord(early, event)),
        "reading stopped before the first value was decided");
  if (!decoded) {
    return 0;
  }
  for (const std::string* s :
       {&event.Type, &event.Button, &event.Key, &event.Text, &event.Session}) {
    check(validUtf8(*s), "decoded text is not valid UTF-8");
  }
  // What follows the first value is never looked at.
  if (!wentOn) {
    // A decoded body is an object or null, which no added byte can extend. The tail holds an
    // invalid byte, two unclosed containers and an unfinished string, so parsing on would fail.
    std::string longer(body);
    longer += "\xFF{[\"";
    inputEvent again;
    check(decodeEvent(longer, again) && sameRecord(again, event), "trailing bytes mattered");
  }
  // No error code means the event was accepted; only then do the guarantees apply.
  if (!validateEvent(event)) {
    checkValidated(event);
  }
  return 0;
}
