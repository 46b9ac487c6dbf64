// JSON replies: members sorted by name, compact, escaped so that no reply reads as markup.
#include "api/json_reply.h"

#include <gtest/gtest.h>

namespace {

// Whether writeJSON takes n members: more than it can sort without allocating do not compile,
// so none is ever dropped.
template <std::size_t n>
concept takes = requires(http::response& res, const jsonMember (&members)[n]) {
  writeJSON(res, 200, members);
};
static_assert(takes<1> && takes<jsonMemberLimit> && !takes<jsonMemberLimit + 1>);

TEST(writeJSON, writesAsManyMembersAsItTakes) {
  http::response res;
  writeJSON(res, 200,
            {{"h", true},
             {"g", true},
             {"f", true},
             {"e", true},
             {"d", true},
             {"c", true},
             {"b", true},
             {"a", false}});
  EXPECT_EQ(res.body(),
            "{\"a\":false,\"b\":true,\"c\":true,\"d\":true,\"e\":true,\"f\":true,\"g\":true,"
            "\"h\":true}\n");
}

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
