// Loopback ports for servers under test, chosen outside the system's ephemeral range: a port
// that the system may hand to any socket (the helper's own page server binds port 0) can be
// taken between the choice and the bind, while one outside that range is only ever taken by
// someone who asks for it by number.
#pragma once

#include <cstdint>
#include <fstream>
#include <random>
#include <utility>

#include "http/listener.h"
#include "support/sync_io.h"

namespace testing_support {

struct portRange {
  std::uint16_t low;
  std::uint16_t high;
};

// The range the system draws ephemeral ports from. Linux publishes it (and Wine's sockets are
// the host's); elsewhere Windows' default dynamic range.
inline portRange ephemeralPorts() {
  std::ifstream file("/proc/sys/net/ipv4/ip_local_port_range");
  unsigned low = 0;
  unsigned high = 0;
  if (file >> low >> high && low >= 1 && low <= high && high <= 65535) {
    return {static_cast<std::uint16_t>(low), static_cast<std::uint16_t>(high)};
  }
  return {49152, 65535};
}

// A port outside the ephemeral range that nothing listens on at the moment of asking; 0 when
// none was found.
inline std::uint16_t freePort() {
  const portRange ephemeral = ephemeralPorts();
  // Registered ports below the ephemeral range, else those above it.
  std::pair<unsigned, unsigned> pool{1024, ephemeral.low - 1u};
  if (ephemeral.low <= 1024 + 1000) {
    pool = {ephemeral.high + 1u, 65535};
  }
  if (pool.first > pool.second) {
    return 0;
  }
  static std::mt19937 pick{std::random_device{}()};
  std::uniform_int_distribution<unsigned> draw(pool.first, pool.second);
  for (int attempt = 0; attempt < 200; ++attempt) {
    const auto port = static_cast<std::uint16_t>(draw(pick));
    http::tcp::acceptor probe(syncIo());
    if (!http::bindListener(probe, "127.0.0.1", port)) {
      return port;
    }
  }
  return 0;
}

}  // namespace testing_support
