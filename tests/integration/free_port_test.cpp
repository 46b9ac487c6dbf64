// The test support's port choice: never a port the system may hand out as an ephemeral one.
#include "support/free_port.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using testing_support::ephemeralPorts;
using testing_support::freePort;

TEST(freePort, liesOutsideTheEphemeralRangeAndCanBeBound) {
  const auto ephemeral = ephemeralPorts();
  ASSERT_LE(ephemeral.low, ephemeral.high);
  std::set<std::uint16_t> seen;
  for (int i = 0; i < 300; ++i) {
    const std::uint16_t port = freePort();
    ASSERT_NE(port, 0);
    EXPECT_GE(port, 1024);
    EXPECT_TRUE(port < ephemeral.low || port > ephemeral.high)
        << port << " lies in " << ephemeral.low << "-" << ephemeral.high;
    seen.insert(port);
  }
  // Spread over the range, so that tests running side by side rarely draw the same port.
  EXPECT_GT(seen.size(), 250u);

  const std::uint16_t port = freePort();
  http::tcp::acceptor listener(testing_support::syncIo());
  EXPECT_FALSE(http::bindListener(listener, "127.0.0.1", port));
}

#ifndef _WIN32
TEST(freePort, readsTheRangeTheSystemPublishes) {
  std::ifstream file("/proc/sys/net/ipv4/ip_local_port_range");
  unsigned low = 0;
  unsigned high = 0;
  ASSERT_TRUE(file >> low >> high);
  EXPECT_EQ(ephemeralPorts().low, low);
  EXPECT_EQ(ephemeralPorts().high, high);
}
#endif

}  // namespace
