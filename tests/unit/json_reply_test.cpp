// JSON replies: members sorted by name, compact, escaped so that no reply reads as markup.
#include "api/json_reply.h"

#include <gtest/gtest.h>

namespace {

TEST(writeJSON, sortsEscapesAndKeepsEarlierHeaders) {
  http::response res;
  res.set("Vary", "Origin");
  res.set("Content-Type", "text/html");
  writeJSON(res, 418, {{"zeta", true}, {"b", "<a href=\"x\">&\\\n\t\x01</a>"}, {"a", false}});
  EXPECT_EQ(res.statusCode(), 418);
  EXPECT_EQ(res.body(),
            "{\"a\":false,\"b\":\"\\u003ca href=\\\"x\\\"\\u003e\\u0026\\\\\\n\\t\\u0001\\u003c/"
            "a\\u003e\",\"zeta\":true}\n");
  ASSERT_EQ(res.headers().size(), 3u);
  EXPECT_EQ(res.headers().get("Vary"), "Origin");
  EXPECT_EQ(res.headers().get("Content-Type"), "application/json");
  EXPECT_EQ(res.headers().get("Cache-Control"), "no-store");
  EXPECT_EQ(res.headers().name(1), "Content-Type");  // replaced where it stood
}

TEST(writeJSON, namesSortByBytesNotCase) {
  http::response res;
  writeJSON(res, 200, {{"ok", true}, {"Z", "é"}, {"_", ""}});
  EXPECT_EQ(res.body(), "{\"Z\":\"é\",\"_\":\"\",\"ok\":true}\n");
}

}  // namespace
