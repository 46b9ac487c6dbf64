// The route table: clean-path redirects, exact matches, the catch-all and not found.
#include "http/router.h"

#include <gtest/gtest.h>

#include "support/memory_stream.h"

namespace {

using testing_support::exchange;

TEST(cleanPath, table) {
  // Only whole "." and ".." segments are special, so "..b" and ".a" are ordinary names. A ".." at
  // the root stays at the root. A trailing slash survives, but a final dot segment does not leave
  // one: "/a/./" gives "/a/" while "/a/." gives "/a".
  const std::pair<const char*, const char*> cases[] = {
      {"/", "/"},
      {"//", "/"},
      {"/a//b", "/a/b"},
      {"/a/./b", "/a/b"},
      {"/a/../b", "/b"},
      {"/..", "/"},
      {"/../a", "/a"},
      {"/a/.", "/a"},
      {"/a/./", "/a/"},
      {"/a/b/..", "/a"},
      {"/a/b/../", "/a/"},
      {"//evil.example/x", "/evil.example/x"},
      {"/health/", "/health/"},
      {"/a/..b", "/a/..b"},
      {"/.a/b.", "/.a/b."},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(http::cleanPath(in), out) << in;
  }
}

// Builds a fresh router with a single exact route and no "/" catch-all, so any other clean path
// must end in a 404.
http::router table() {
  http::router r;
  r.handle("/health", [](http::response& res, http::request&) { res.write("health"); });
  return r;
}

TEST(router, redirectsToTheCleanPathKeepingTheQuery) {
  // The query goes into Location as received, but in the HTML body its "&" is escaped as "&amp;",
  // and the length of 52 counts the escaped form.
  EXPECT_EQ(exchange(table(), "GET //health?a=1&b HTTP/1.1\r\nHost: h\r\n\r\n"),
            "HTTP/1.1 301 Moved Permanently\r\nLocation: /health?a=1&b\r\n"
            "Content-Type: text/html; charset=utf-8\r\nContent-Length: 52\r\n\r\n"
            "<a href=\"/health?a=1&amp;b\">Moved Permanently</a>.\n\n");
  // A redirect never leaves the server: "//host" collapses to a path.
  const std::string out = exchange(table(), "POST //evil.example/../x HTTP/1.1\r\nHost: h\r\n\r\n");
  // The POST redirect has an empty body, where the GET above got a link.
  EXPECT_EQ(out, "HTTP/1.1 301 Moved Permanently\r\nLocation: /x\r\nContent-Length: 0\r\n\r\n");
}

TEST(router, notFoundExactly) {
  const std::string notFound =
      "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\n"
      "X-Content-Type-Options: nosniff\r\nContent-Length: 19\r\n\r\n404 page not found\n";
  // Each of these paths is already clean, so none is redirected. "/health/" and "/Health" show
  // that a match needs the same trailing slash and the same case.
  for (const char* path : {"/", "/health/", "/status", "/Health"}) {
    EXPECT_EQ(exchange(table(), std::string("GET ") + path + " HTTP/1.1\r\nHost: h\r\n\r\n"),
              notFound)
        << path;
  }
  // The query takes no part in matching: "/health?x" still reaches the "/health" handler.
  EXPECT_EQ(exchange(table(), "GET /health?x HTTP/1.1\r\nHost: h\r\n\r\n"),
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: "
            "6\r\n\r\nhealth");
}

TEST(router, slashCatchesEveryOtherPath) {
  http::router r;
  r.handle("/", [](http::response& res, http::request& req) { res.write(req.path()); });
  r.handle("/q", [](http::response& res, http::request&) { res.write("q"); });
  // "/q/" is not "/q", so it falls through to "/", whose handler echoes the path with its slash
  // intact, three bytes in all.
  EXPECT_EQ(exchange(r, "GET /q/ HTTP/1.1\r\nHost: h\r\n\r\n"),
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: "
            "3\r\n\r\n/q/");
}

}  // namespace
