// Writing a reply: the status line, the header block and the body, as bytes.
#include "http/reply_writer.h"

// Boost 1.81's string_view, which status.hpp uses, needs std::ostream complete.
#include <ostream>
// The reason phrases:
#include <boost/beast/http/status.hpp>
#include <cstdint>
#include <cstdio>
#include <ctime>

namespace http {

namespace {

void appendNumber(std::string& out, std::uint64_t n) {
  char digits[20];
  int len = 0;
  do {
    digits[len++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  while (len > 0) {
    out.push_back(digits[--len]);
  }
}

}  // namespace

void formatHttpDate(std::time_t t, char (&out)[32]) {
  std::tm utc{};
#ifdef _WIN32
  gmtime_s(&utc, &t);
#else
  gmtime_r(&t, &utc);
#endif
  // strftime's %a and %b follow the locale; HTTP dates are always English.
  static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::snprintf(out, sizeof out, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[utc.tm_wday % 7],
                utc.tm_mday, months[utc.tm_mon % 12], utc.tm_year + 1900, utc.tm_hour, utc.tm_min,
                utc.tm_sec);
}

std::string_view httpDate() {
  // Cached per thread: a busy server writes many replies within one second.
  thread_local std::time_t cachedSecond = -1;
  thread_local char text[32];
  const std::time_t now = std::time(nullptr);
  if (now != cachedSecond) {
    cachedSecond = now;
    formatHttpDate(now, text);
  }
  return text;
}

void appendReply(std::string& out, const response& res, unsigned version, bool head, bool close) {
  const int code = res.statusCode();
  out.append(version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ");
  appendNumber(out, static_cast<std::uint64_t>(code));
  out.push_back(' ');
  const auto reason =
      boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(code));
  out.append(reason.data(), reason.size());
  out.append("\r\n");
  const headerList& headers = res.headers();
  const bool bodyAllowed = code != 204 && code != 304;
  const bool hasType = !headers.get("Content-Type").empty();
  for (std::size_t i = 0; i < headers.size(); ++i) {
    out.append(headers.name(i)).append(": ").append(headers.value(i)).append("\r\n");
  }
  if (bodyAllowed) {
    // A text body written without a type goes out as plain UTF-8 text.
    if (!hasType && !res.body().empty()) {
      out.append("Content-Type: text/plain; charset=utf-8\r\n");
    }
    out.append("Content-Length: ");
    appendNumber(out, res.body().size());
    out.append("\r\n");
  }
  out.append("Date: ").append(httpDate()).append("\r\n");
  if (close) {
    out.append("Connection: close\r\n");
  } else if (version == 10) {
    out.append("Connection: keep-alive\r\n");
  }
  out.append("\r\n");
  if (bodyAllowed && !head) {
    out.append(res.body());
  }
}

void errorReply(response& res, int status, std::string_view text) {
  res.clear();
  res.set("Content-Type", "text/plain; charset=utf-8");
  res.status(status);
  res.write(text);
}

}  // namespace http
