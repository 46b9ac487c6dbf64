// The request guard of the control API: loopback Host, admitted Origin, CORS preflight.
#include "api/guard.h"

#include <boost/url/parse.hpp>

#include "api/json_reply.h"

namespace {

// Splits "name:port" or "[name]:port" into its name; any other form is all name.
std::string_view hostName(std::string_view host) {
  if (!host.empty() && host[0] == '[') {
    const std::size_t close = host.find(']');
    if (close != std::string_view::npos && close + 1 < host.size() && host[close + 1] == ':' &&
        host.find(':', close + 2) == std::string_view::npos) {
      return host.substr(1, close - 1);
    }
    return host;
  }
  const std::size_t colon = host.find(':');
  if (colon != std::string_view::npos && host.find(':', colon + 1) == std::string_view::npos) {
    return host.substr(0, colon);
  }
  return host;
}

}  // namespace

bool loopbackHost(std::string_view host) {
  const std::string_view name = hostName(host);
  return name == "127.0.0.1" || name == "localhost" || name == "::1";
}

bool allowedOrigin(std::string_view origin) {
  if (origin == webAppOrigin) {
    return true;
  }
  const auto url = boost::urls::parse_uri(origin);
  if (!url) {
    return false;
  }
  // Boost.URL 1.81 reads "http://localhost:abc" as host "localhost:" and path "abc"; a
  // real port is digits, so a path that does not start at a slash means a bad port.
  const auto path = url->encoded_path();
  if (!path.empty() && path[0] != '/') {
    return false;
  }
  if (url->scheme_id() != boost::urls::scheme::http || !url->has_authority()) {
    return false;
  }
  const auto host = url->encoded_host();
  return url->host_type() != boost::urls::host_type::ipv6 &&
         (host == "127.0.0.1" || host == "localhost");
}

bool corsGuard(http::response& res, const http::request& req) {
  if (!loopbackHost(req.host())) {
    writeJSON(res, 403, {{"ok", false}, {"error", "forbidden_host"}});
    return false;
  }
  const std::string_view origin = req.header("Origin");
  if (!origin.empty()) {
    if (!allowedOrigin(origin)) {
      writeJSON(res, 403, {{"ok", false}, {"error", "forbidden_origin"}});
      return false;
    }
    res.set("Access-Control-Allow-Origin", origin);
    res.set("Vary", "Origin");
    res.set("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
    res.set("Access-Control-Allow-Headers", "Content-Type");
    res.set("Access-Control-Max-Age", "600");
    res.set("Access-Control-Allow-Private-Network", "true");
  }
  if (req.method() == "OPTIONS") {
    res.status(204);
    return false;
  }
  return true;
}
