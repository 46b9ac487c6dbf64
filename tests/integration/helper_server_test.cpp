// The helper port setting, and the helper server's 5-second header deadline over a socket.
#include "api/helper_server.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "support/loopback.h"

namespace {

using testing_support::freePort;

void setPortVariable(const char* value) {
#ifdef _WIN32
  _putenv_s("KESTROVA_HELPER_PORT", value == nullptr ? "" : value);
#else
  if (value == nullptr) {
    unsetenv("KESTROVA_HELPER_PORT");
  } else {
    setenv("KESTROVA_HELPER_PORT", value, 1);
  }
#endif
}

TEST(helperPort, table) {
  const std::pair<const char*, std::uint16_t> cases[] = {
      {nullptr, 47821},
      {"", 47821},
      {"0", 47821},
      {"65536", 47821},
      {"-1", 47821},
      {" 8080", 47821},
      {"8080 ", 47821},
      {"80a", 47821},
      {"abc", 47821},
      {"0x50", 47821},
      {"+", 47821},
      {"-", 47821},
      {"+-5", 47821},
      {"1_000", 47821},
      {"1e3", 47821},
      {"-0", 47821},
      {"99999999999999999999", 47821},
      {"1", 1},
      {"8080", 8080},
      {"+8080", 8080},
      {"0008080", 8080},
      {"65535", 65535},
      {"+0065535", 65535},
  };
  for (const auto& [value, want] : cases) {
    setPortVariable(value);
    EXPECT_EQ(helperPort(), want) << (value == nullptr ? "(unset)" : value);
  }
  setPortVariable(nullptr);
}

TEST(helperServer, dribbledHeaderIsCutOffAtFiveSeconds) {
  const std::uint16_t port = freePort();
  ASSERT_NE(port, 0);
  setPortVariable(std::to_string(port).c_str());
  testing_support::eventLoop loop;  // joined as the test ends, once the server has stopped
  const std::unique_ptr<http::server> server = startHelperServer(loop.io());
  ASSERT_NE(server, nullptr);
  // A complete request is answered: the server is the helper's.
  setPortVariable(nullptr);
  testing_support::client check(port);
  ASSERT_TRUE(check.send("GET /health HTTP/1.1\r\nHost: localhost\r\n\r\n"));
  const std::string reply = check.readReply();
  EXPECT_NE(reply.find("\"app\":\"kestrova-helper\""), std::string::npos);

  // One byte a second never completes a header; the server must end it 5 s after the first,
  // and (with room for a loaded machine) well before 10 s.
  testing_support::client slow(port, std::chrono::milliseconds(1000));
  ASSERT_TRUE(slow.connected());
  const auto start = std::chrono::steady_clock::now();
  const std::string request = "GET /health HTTP/1.1\r\nHost: localhost\r\n\r\n";
  bool closed = false;
  for (std::size_t i = 0; i < 12 && !closed; ++i) {
    slow.send(request.substr(i, 1));
    closed = slow.closedByServer();  // waits up to a second for the server to hang up
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(closed) << "the header deadline never cut the connection";
  EXPECT_GE(elapsed, std::chrono::milliseconds(4900));
  EXPECT_LT(elapsed, std::chrono::seconds(10));
}

}  // namespace
