// Replies as bytes: the status line, headers in the order set, the layer's own headers, the
// body, and the date.
#include "http/reply_writer.h"

#include <gtest/gtest.h>

#include <regex>

#include "support/replies.h"

namespace {

using testing_support::withoutDate;

// Appends one reply to an empty string and strips its Date line, the one part that changes from
// run to run, so tests can compare whole replies byte for byte. The version is written as two
// digits: 11 stands for HTTP/1.1 and 10 for HTTP/1.0.
std::string written(const http::response& res, unsigned version = 11, bool head = false,
                    bool close = false) {
  std::string out;
  http::appendReply(out, res, version, head, close);
  return withoutDate(out);
}

TEST(replyWriter, responseHeadersAreSetOrReplacedInOrder) {
  http::response res;
  res.set("A", "1");
  res.set("B", "2");
  // Header names match without regard to case. The new value takes over the old entry, which keeps
  // its first spelling and its place, so "A: 3" still comes before B.
  res.set("a", "3");
  res.status(204);
  res.status(500);  // the first status wins
  // A 204 gets no Content-Length, unlike the empty 200 in the next test, which announces a length
  // of 0.
  EXPECT_EQ(written(res), "HTTP/1.1 204 No Content\r\nA: 3\r\nB: 2\r\n\r\n");
}

TEST(replyWriter, layerHeadersAndBody) {
  http::response text;
  text.write("hi");
  http::response typed;
  typed.set("Content-Type", "application/json");
  typed.write("{}");
  http::response empty;
  // The rows hold references, so the three responses above must outlive the table. Five rows share
  // one text response and differ only in version, head and close. HTTP/1.1 stays open by default
  // and names only a close, while HTTP/1.0 replies spell out either choice.
  const struct {
    const char* name;
    const http::response& res;
    unsigned version;
    bool head, close;
    std::string expected;
  } cases[] = {
      {"plainTextByDefault", text, 11, false, false,
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 2\r\n\r\nhi"},
      {"ownTypeKept", typed, 11, false, false,
       "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}"},
      {"emptyBodyHasNoType", empty, 11, false, false,
       "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"},
      {"headHasLengthNoBody", text, 11, true, false,
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 2\r\n\r\n"},
      {"close", text, 11, false, true,
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 2\r\n"
       "Connection: close\r\n\r\nhi"},
      {"http10KeptAlive", text, 10, false, false,
       "HTTP/1.0 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 2\r\n"
       "Connection: keep-alive\r\n\r\nhi"},
      {"http10Closed", text, 10, false, true,
       "HTTP/1.0 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 2\r\n"
       "Connection: close\r\n\r\nhi"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(written(c.res, c.version, c.head, c.close), c.expected) << c.name;
  }
}

TEST(replyWriter, httpDateTable) {
  // 951782400 falls on the leap day of a century year divisible by 400, 1709251199 is the last
  // second of a leap day, and 4102444800 exceeds 2^31 - 1, so it needs a time_t wider than 32
  // bits.
  const std::pair<std::time_t, const char*> cases[] = {
      {0, "Thu, 01 Jan 1970 00:00:00 GMT"},          {784111777, "Sun, 06 Nov 1994 08:49:37 GMT"},
      {951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},  {1709251199, "Thu, 29 Feb 2024 23:59:59 GMT"},
      {4102444800, "Fri, 01 Jan 2100 00:00:00 GMT"},
  };
  for (const auto& [t, text] : cases) {
    // The date takes 29 characters plus the terminator that EXPECT_STREQ relies on, which fits in
    // 32.
    char out[32];
    http::formatHttpDate(t, out);
    EXPECT_STREQ(out, text) << t;
  }
}

TEST(replyWriter, dateIsAnImfFixdateBeforeTheConnectionField) {
  http::response res;
  std::string out;
  // Calls appendReply directly because written() would remove the Date line under test. Closing
  // the connection puts a known field right after it.
  http::appendReply(out, res, 11, false, true);
  // The leading and trailing line breaks pin Date to a line of its own directly before Connection.
  // The year pattern accepts 2000 to 2099 only, and the seconds pattern leaves room for a leap
  // second of 60.
  const std::regex date(
      "\r\nDate: (Mon|Tue|Wed|Thu|Fri|Sat|Sun), [0-3][0-9] "
      "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) 20[0-9][0-9] "
      "[0-2][0-9]:[0-5][0-9]:[0-6][0-9] GMT\r\nConnection: close\r\n");
  EXPECT_TRUE(std::regex_search(out, date)) << out;
}

}  // namespace
