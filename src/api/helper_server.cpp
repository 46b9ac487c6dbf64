// The helper server: the control API on the loopback helper port.
#include "api/helper_server.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "api/health.h"
#include "api/input_endpoint.h"
#include "api/platform.h"
#include "http/server.h"
#include "http/waiting.h"
#include "input/dispatcher.h"

namespace {

constexpr std::uint16_t defaultHelperPort = 47821;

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

http::router helperMux() {
  http::router mux;
  mux.handle("/health", handleHealth);
  mux.handle("/input", handleInput);
  return mux;
}

void startHelperServer() {
  const std::uint16_t port = helperPort();
  const std::string address = "127.0.0.1:" + std::to_string(port);
  http::tcp::acceptor acceptor(http::ioContext());
  if (const std::error_code ec = http::bindListener(acceptor, "127.0.0.1", port)) {
    std::fprintf(stderr, "kestrova-helper: %s unavailable: %s\n", address.c_str(),
                 ec.message().c_str());
    return;
  }
  std::fprintf(stderr, "kestrova-helper: listening on http://%s (platform %.*s)\n", address.c_str(),
               static_cast<int>(platformName.size()), platformName.data());
  // A request whose event waits for the input lock or a click's pause lets the server's other
  // threads serve the other connections meanwhile.
  setWaitNotice(http::aboutToWait);
  http::serve(acceptor, helperMux(), {std::chrono::seconds(5)});
}
