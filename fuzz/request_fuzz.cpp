// Raw bytes as one connection to the helper server's routes, through the HTTP layer in memory,
// with a recording backend in place of injection. Checks what a client could see: a sequence
// of well-formed replies, no more than the bytes hold requests, nothing after a closing
// reply, and a backend reached only by validated events that got a reply.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "api/helper_server.h"
#include "fuzz_check.h"
#include "http/connection.h"
#include "input/backend.h"
#include "input/errors.h"
#include "support/memory_stream.h"
#include "text/utf8.h"

namespace {

// What the backend answers this run; chosen by the input's first byte. A press always fails,
// so that a click never reaches its 30 ms pause and the fuzzer keeps its pace.
std::error_code scripted = {};
std::error_code pressResult = errAccessibilityDenied;
std::size_t backendCalls = 0;

void checkPoint(double x, double y) {
  check(!std::isnan(x) && !std::isnan(y) && x >= 0 && x <= 1 && y >= 0 && y <= 1,
        "backend got a coordinate outside 0..1");
}

void checkButton(const std::string& button) {
  check(button == "left" || button == "right" || button == "middle",
        "backend got an unknown button");
}

void checkText(const std::string& text) {
  std::size_t codePoints = 0;
  for (std::size_t pos = 0; pos < text.size(); ++codePoints) {
    const std::size_t from = pos;
    const char32_t cp = nextCodePoint(text, pos);
    check(cp != replacementCharacter || pos - from == 3, "backend got invalid UTF-8");
  }
  check(codePoints >= 1 && codePoints <= 1000, "backend got a text of the wrong length");
}

void installRecordingBackend() {
  installBackend({
      .injectMove =
          [](double x, double y, const std::string&) {
            ++backendCalls;
            checkPoint(x, y);
            return scripted;
          },
      .injectButton =
          [](double x, double y, const std::string& button, bool down, std::int64_t count) {
            ++backendCalls;
            checkPoint(x, y);
            checkButton(button);
            check(count == 1 || count == 2, "backend got a click count other than 1 or 2");
            return down ? pressResult : scripted;
          },
      .injectWheel =
          [](double x, double y, double deltaY) {
            ++backendCalls;
            checkPoint(x, y);
            check(std::isfinite(deltaY) && deltaY != 0 && deltaY >= -10000 && deltaY <= 10000,
                  "backend got a wheel amount outside -10000..10000 or zero");
            return scripted;
          },
      .injectKeys =
          [](const std::vector<std::string>& keys) {
            ++backendCalls;
            check(!keys.empty(), "backend got an empty chord");
            for (const std::string& k : keys) {
              check(!k.empty(), "backend got an empty key name");
            }
            return scripted;
          },
      .injectText =
          [](const std::string& text) {
            ++backendCalls;
            checkText(text);
            return scripted;
          },
  });
}

std::size_t count(std::string_view haystack, std::string_view needle) {
  std::size_t n = 0;
  for (std::size_t at = haystack.find(needle); at != std::string_view::npos;
       at = haystack.find(needle, at + needle.size())) {
    ++n;
  }
  return n;
}

bool knownStatus(int status) {
  for (const int s : {200, 204, 301, 400, 403, 404, 405, 415, 429, 431, 500, 501}) {
    if (status == s) {
      return true;
    }
  }
  return false;
}

// Replies whose body says that an event reached the backend.
bool dispatchedBody(std::string_view body) {
  return body == "{\"ok\":true}\n" || body.find("accessibility_required") != body.npos ||
         body.find("unsupported_platform") != body.npos ||
         body.find("\"unknown_key\"") != body.npos || body.find("input_failed") != body.npos;
}

// Walks the output reply by reply; returns the number of final replies.
std::size_t checkReplies(std::string_view out, std::string_view in, std::size_t& dispatched) {
  std::size_t finals = 0;
  bool closed = false;
  std::size_t pos = 0;
  while (pos < out.size()) {
    check(!closed, "bytes after a reply that closed the connection");
    const std::size_t headerEnd = out.find("\r\n\r\n", pos);
    check(headerEnd != out.npos, "reply without the end of its header");
    const std::string_view header = out.substr(pos, headerEnd + 2 - pos);
    pos = headerEnd + 4;
    check(header.starts_with("HTTP/1.1 ") || header.starts_with("HTTP/1.0 "),
          "reply without an HTTP/1.x status line");
    check(header.size() > 13 && header[12] == ' ', "malformed status line");
    int status = 0;
    for (std::size_t i = 9; i < 12; ++i) {
      check(header[i] >= '0' && header[i] <= '9', "status code is not three digits");
      status = status * 10 + (header[i] - '0');
    }
    if (status == 100) {
      check(header == "HTTP/1.1 100 Continue\r\n", "interim reply with fields");
      continue;
    }
    check(knownStatus(status), "a status the helper never sends");
    std::size_t lineEnd = header.find("\r\n");
    check(lineEnd > 13, "status line without a reason");
    bool hasDate = false, hasLength = false;
    std::size_t length = 0;
    std::string_view contentType;
    for (std::size_t at = lineEnd + 2; at < header.size(); at = lineEnd + 2) {
      lineEnd = header.find("\r\n", at);
      const std::string_view line = header.substr(at, lineEnd - at);
      const std::size_t colon = line.find(": ");
      check(colon != line.npos && colon > 0, "header line without a name");
      const std::string_view name = line.substr(0, colon), value = line.substr(colon + 2);
      check(name.find_first_of(" \t\r\n") == name.npos, "blank in a header name");
      check(value.find_first_of("\r\n") == value.npos, "line break in a header value");
      if (name == "Date") {
        hasDate = true;
      } else if (name == "Content-Length") {
        check(!hasLength, "two Content-Length fields");
        hasLength = true;
        check(!value.empty() && value.size() < 8 &&
                  value.find_first_not_of("0123456789") == value.npos,
              "Content-Length is not a number");
        length = std::stoul(std::string(value));
      } else if (name == "Content-Type") {
        contentType = value;
      } else if (name == "Connection") {
        check(value == "close" || value == "keep-alive", "odd Connection value");
        closed = closed || value == "close";
      }
    }
    check(hasDate, "reply without Date");
    // The input endpoint's own 500 is JSON; the HTTP layer's plain-text one means a handler threw.
    check(status != 500 || contentType == "application/json", "a handler threw");
    check(hasLength == (status != 204), "Content-Length present exactly when a body may be");
    ++finals;
    // A reply to HEAD announces its length and sends no body; bodies of this server never
    // begin with a status line, so that is how one is told apart.
    if (length > 0 && (pos == out.size() || out.substr(pos).starts_with("HTTP/1."))) {
      check(in.find("HEAD") != in.npos, "a body missing from a reply to something else than HEAD");
      continue;
    }
    check(out.size() - pos >= length, "body shorter than its Content-Length");
    const std::string_view body = out.substr(pos, length);
    pos += length;
    if (contentType == "application/json") {
      check(body.starts_with("{\"") && body.ends_with("}\n") &&
                (body.find("\"ok\":true") != body.npos || body.find("\"ok\":false") != body.npos),
            "JSON reply that is not an object with \"ok\"");
      dispatched += dispatchedBody(body) ? 1 : 0;
    }
  }
  return finals;
}

const http::handler& helperRoutes() {
  static const http::handler routes = helperMux();
  return routes;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  installRecordingBackend();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  // The first byte picks the backend's answer, how the bytes arrive and whether the
  // connection is resumed between requests as the Linux server does; the rest is the
  // connection.
  static const std::error_code answers[] = {{},
                                            errInjectionUnsupported,
                                            errAccessibilityDenied,
                                            errUnknownKey,
                                            std::make_error_code(std::errc::io_error)};
  scripted = answers[(data[0] & 7) % 5];
  pressResult = scripted ? scripted : errAccessibilityDenied;
  const std::size_t chunk = (data[0] >> 3 & 15) == 0 ? std::size_t{1} << 20 : (data[0] >> 3 & 15);
  const bool resumed = (data[0] & 0x80) != 0;
  const std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  backendCalls = 0;

  testing_support::memoryStream stream{std::string(in), chunk, !resumed};
  if (resumed) {
    check(testing_support::serveResumed(stream, helperRoutes()), "a connection that never ended");
  } else {
    http::serveConnection(stream, helperRoutes(), {});
  }

  std::size_t dispatched = 0;
  const std::size_t finals = checkReplies(stream.output(), in, dispatched);
  check(finals <= count(in, "\r\n\r\n") + 1, "more replies than the bytes hold requests");
  check(backendCalls <= dispatched, "backend reached without a reply that says so");
  check(stream.consumed() <= in.size(), "read past the input");
  return 0;
}
