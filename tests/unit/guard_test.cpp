// The request guard: loopback Host names, admitted origins, and the guard's replies as the
// helper server sends them.
#include "api/guard.h"

#include <gtest/gtest.h>

#include "api/helper_server.h"
#include "support/memory_stream.h"

namespace {

using testing_support::corsForLocal;
using testing_support::exchange;
using testing_support::jsonReply;

TEST(loopbackHost, table) {
  const std::pair<std::string_view, bool> cases[] = {
      {"127.0.0.1:47821", true},
      {"localhost:47821", true},
      {"[::1]:47821", true},
      {"localhost", true},
      {"127.0.0.1", true},
      {"::1", true},
      {"localhost:", true},
      {"[::1]:", true},
      {"[::1]", false},
      {"LOCALHOST:47821", false},
      {"localhost.:47821", false},
      {"127.0.0.2:47821", false},
      {"", false},
      {"evil.example", false},
      {"localhost:1:2", false},
      {"[::1]:1:2", false},
      {"::1:47821", false},
      {"localhost\t", false},
      {"[::1]x:1", false},
      {"127.0.0.1.evil.example:1", false},
  };
  for (const auto& [host, want] : cases) {
    EXPECT_EQ(loopbackHost(host), want) << host;
  }
}

TEST(allowedOrigin, table) {
  const std::string app(webAppOrigin);
  std::string appUpper = app;
  for (char& c : appUpper) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  const std::pair<std::string, bool> cases[] = {
      {app, true},
      {"http://localhost", true},
      {"http://localhost:3000", true},
      {"http://127.0.0.1:8080", true},
      {"HTTP://localhost:1", true},
      {"http://localhost:", true},
      {"http://user@localhost:1", true},
      {app + "/", false},
      {appUpper, false},
      {app + ":443", false},
      {"https://localhost:3000", false},
      {"https://127.0.0.1", false},
      {"http://[::1]:3000", false},
      {"http://LOCALHOST:3000", false},
      {"http://localhost:abc", false},
      {"http://localhost:80abc", false},
      {"http://localhost.:80", false},
      {"http://127.0.0.2", false},
      {"http://local%68ost", false},
      {"null", false},
      {"http://localhost\x01", false},
      {"http://local host", false},
      {"http://[::1", false},
      {"ftp://localhost", false},
      {"http://localhost.evil.example", false},
      {"http://evil.example#localhost", false},
      {"localhost", false},
      {"http:localhost", false},
  };
  for (const auto& [origin, want] : cases) {
    EXPECT_EQ(allowedOrigin(origin), want) << origin;
  }
}

const std::string health = R"({"app":"kestrova-helper","ok":true,"platform":")" +
                           std::string(KESTROVA_PLATFORM_NAME) + "\"}";
const std::string notFound =
    "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\n"
    "X-Content-Type-Options: nosniff\r\nContent-Length: 19\r\n\r\n404 page not found\n";

struct guardCase {
  const char* name;
  std::string request;
  std::string reply;
};

class guardReplies : public ::testing::TestWithParam<guardCase> {};

TEST_P(guardReplies, exactly) {
  EXPECT_EQ(exchange(helperMux(), GetParam().request), GetParam().reply);
}

INSTANTIATE_TEST_SUITE_P(
    helper, guardReplies,
    ::testing::Values(
        guardCase{"healthWithoutOrigin", "GET /health HTTP/1.1\r\nHost: 127.0.0.1:47821\r\n\r\n",
                  jsonReply("200 OK", health)},
        guardCase{"healthWithLocalOrigin",
                  "GET /health HTTP/1.1\r\nHost: 127.0.0.1:47821\r\n"
                  "Origin: http://localhost:5173\r\n\r\n",
                  jsonReply("200 OK", health, corsForLocal)},
        guardCase{"firstOriginCounts",
                  "GET /health HTTP/1.1\r\nHost: localhost\r\nOrigin: http://localhost:5173\r\n"
                  "Origin: https://evil.example\r\n\r\n",
                  jsonReply("200 OK", health, corsForLocal)},
        guardCase{"emptyOriginIsNoOrigin",
                  "GET /health HTTP/1.1\r\nHost: localhost\r\nOrigin:\r\n\r\n",
                  jsonReply("200 OK", health)},
        guardCase{"preflightWithOrigin",
                  "OPTIONS /input HTTP/1.1\r\nHost: localhost:47821\r\n"
                  "Origin: http://localhost:5173\r\nAccess-Control-Request-Method: POST\r\n\r\n",
                  "HTTP/1.1 204 No Content\r\n" + corsForLocal + "\r\n"},
        guardCase{"preflightWithoutOrigin", "OPTIONS /health HTTP/1.1\r\nHost: [::1]:1\r\n\r\n",
                  "HTTP/1.1 204 No Content\r\n\r\n"},
        guardCase{"httpsLocalOrigin",
                  "OPTIONS /input HTTP/1.1\r\nHost: localhost\r\n"
                  "Origin: https://localhost:5173\r\n\r\n",
                  jsonReply("403 Forbidden", "{\"error\":\"forbidden_origin\",\"ok\":false}")},
        guardCase{"ipv6Origin",
                  "GET /health HTTP/1.1\r\nHost: localhost\r\nOrigin: http://[::1]:5173\r\n\r\n",
                  jsonReply("403 Forbidden", "{\"error\":\"forbidden_origin\",\"ok\":false}")},
        guardCase{"hostBeforeOrigin",
                  "GET /health HTTP/1.1\r\nHost: [::1]\r\nOrigin: https://evil.example\r\n\r\n",
                  jsonReply("403 Forbidden", "{\"error\":\"forbidden_host\",\"ok\":false}")},
        guardCase{"rebindingHost",
                  "OPTIONS /input HTTP/1.1\r\nHost: evil.example:47821\r\n"
                  "Origin: http://localhost:5173\r\n\r\n",
                  jsonReply("403 Forbidden", "{\"error\":\"forbidden_host\",\"ok\":false}")},
        guardCase{"emptyHost", "GET /health HTTP/1.1\r\nHost:\r\n\r\n",
                  jsonReply("403 Forbidden", "{\"error\":\"forbidden_host\",\"ok\":false}")},
        guardCase{"postHealth",
                  "POST /health HTTP/1.1\r\nHost: localhost\r\nOrigin: http://localhost:5173\r\n"
                  "Content-Length: 0\r\n\r\n",
                  jsonReply("405 Method Not Allowed",
                            "{\"error\":\"method_not_allowed\",\"ok\":false}", corsForLocal)},
        guardCase{"headHealth", "HEAD /health HTTP/1.1\r\nHost: localhost\r\n\r\n",
                  "HTTP/1.1 405 Method Not Allowed\r\nContent-Type: application/json\r\n"
                  "Cache-Control: no-store\r\nContent-Length: 42\r\n\r\n"},
        guardCase{
            "lowerCaseGet", "get /health HTTP/1.1\r\nHost: localhost\r\n\r\n",
            jsonReply("405 Method Not Allowed", "{\"error\":\"method_not_allowed\",\"ok\":false}")},
        // Only "OPTIONS" as written is a preflight; the handler refuses any other method.
        guardCase{"lowerCaseOptionsIsNoPreflight",
                  "options /health HTTP/1.1\r\nHost: localhost\r\nOrigin: http://localhost:5173\r\n"
                  "\r\n",
                  jsonReply("405 Method Not Allowed",
                            "{\"error\":\"method_not_allowed\",\"ok\":false}", corsForLocal)},
        guardCase{"rootNotFound", "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n", notFound},
        guardCase{"statusNotFound",
                  "OPTIONS /status HTTP/1.1\r\nHost: localhost\r\nOrigin: http://localhost:1\r\n"
                  "\r\n",
                  notFound},
        guardCase{"trailingSlashNotFound", "GET /health/ HTTP/1.1\r\nHost: localhost\r\n\r\n",
                  notFound}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
