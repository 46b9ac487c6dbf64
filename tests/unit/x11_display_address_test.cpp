// DISPLAY names and the local sockets they lead to, as Xlib reads them.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "x11/display_address.h"

namespace {

TEST(x11DisplayAddress, localFormsLeadToTheAbstractSocketThenTheFile) {
  const std::pair<const char*, const char*> cases[] = {
      {":0", "/tmp/.X11-unix/X0"},      {":12", "/tmp/.X11-unix/X12"},
      {":12.1", "/tmp/.X11-unix/X12"},  {":007", "/tmp/.X11-unix/X7"},
      {":00", "/tmp/.X11-unix/X0"},     {"unix:3", "/tmp/.X11-unix/X3"},
      {"unix/:4", "/tmp/.X11-unix/X4"}, {"unix/host:5.0", "/tmp/.X11-unix/X5"},
  };
  for (const auto& [display, path] : cases) {
    const std::optional<localDisplay> sockets = localDisplaySockets(display);
    ASSERT_TRUE(sockets.has_value()) << display;
    EXPECT_EQ(sockets->abstractName, path) << display;
    EXPECT_EQ(sockets->path, path) << display;
  }
}

TEST(x11DisplayAddress, tcpAndMalformedNamesHaveNoLocalSocket) {
  for (const char* display :
       {"localhost:0", "host:10.0", "tcp/host:0", "tcp/:0", "inet6/:0", "[::1]:0", "", ":", ":x",
        ":0.", ":0.x", ":1:", "0", "/tmp/.X11-unix/X0", ":1234567890", ":-1"}) {
    EXPECT_FALSE(localDisplaySockets(display).has_value()) << display;
  }
}

}  // namespace
