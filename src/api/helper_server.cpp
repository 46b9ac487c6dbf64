// The helper server: the control API on the loopback helper port.
#include "api/helper_server.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "api/health.h"
#include "api/input_endpoint.h"
#include "api/platform.h"

namespace {

constexpr std::uint16_t defaultHelperPort = 47821;

void reportUnavailable(const std::string& address, const std::error_code& ec) {
  std::fprintf(stderr, "kestrova-helper: %s unavailable: %s\n", address.c_str(),
               ec.message().c_str());
}

}  // namespace

std::uint16_t helperPort() {
  const char* raw = std::getenv("KESTROVA_HELPER_PORT");
  if (raw == nullptr || *raw == '\0') {
    return defaultHelperPort;
  }
  std::string_view value(raw);
  bool negative = false;
  if (value[0] == '+' || value[0] == '-') {
    negative = value[0] == '-';
    value.remove_prefix(1);
  }
  if (value.empty()) {
    return defaultHelperPort;
  }
  std::int64_t magnitude = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), magnitude);
  // from_chars takes its own "-"; the sign was taken above, so digits must follow.
  if (ec != std::errc() || end != value.data() + value.size() || value[0] == '-') {
    return defaultHelperPort;
  }
  if (negative || magnitude < 1 || magnitude > 65535) {
    return defaultHelperPort;
  }
  return static_cast<std::uint16_t>(magnitude);
}

http::router helperMux(rateLimiter& limiter) {
  http::router mux;
  mux.handle("/health", handleHealth);
  mux.handle("/input", inputHandler(limiter));
  return mux;
}

std::unique_ptr<http::server> startHelperServer(boost::asio::io_context& io) {
  const std::uint16_t port = helperPort();
  const std::string address = "127.0.0.1:" + std::to_string(port);
  http::tcp::acceptor acceptor(io);
  if (const std::error_code ec = http::bindListener(acceptor, "127.0.0.1", port)) {
    reportUnavailable(address, ec);
    return nullptr;
  }
  std::fprintf(stderr, "kestrova-helper: listening on http://%s (platform %.*s)\n", address.c_str(),
               static_cast<int>(platformName.size()), platformName.data());
  // A listener that fails for good ends only this server: nothing restarts it, and the rest of
  // the process goes on.
  return std::make_unique<http::server>(std::move(acceptor), helperMux(inputLimiter()),
                                        http::serverOptions{std::chrono::seconds(5)});
}
