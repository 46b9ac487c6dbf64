// Arbitrary Host and Origin values through loopbackHost and allowedOrigin. loopbackHost is
// compared with a reference written as the set of values it admits; allowedOrigin is held to
// what any admitted origin must look like, and must admit every plain loopback http origin.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "api/guard.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view input) {
  std::fprintf(stderr, "fuzz_guard: %s: \"", what);
  for (const char c : input) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7f && u != '"' && u != '\\') {
      std::fputc(c, stderr);
    } else {
      std::fprintf(stderr, "\\x%02x", u);
    }
  }
  std::fputs("\"\n", stderr);
  std::abort();
}

bool hasColon(std::string_view s) { return s.find(':') != std::string_view::npos; }

// The admitted Host values, spelled out: one of the three names alone; a name without a colon,
// a colon and a port without one; or a bracketed name without "]", then ":" and such a port.
bool referenceLoopbackHost(std::string_view host) {
  static constexpr std::string_view names[] = {"127.0.0.1", "localhost", "::1"};
  for (const std::string_view name : names) {
    if (host == name) {
      return true;
    }
    if (!hasColon(name) && host.starts_with(name) && host.size() > name.size() &&
        host[name.size()] == ':' && !hasColon(host.substr(name.size() + 1))) {
      return true;
    }
    const std::string bracketed = "[" + std::string(name) + "]:";
    if (host.starts_with(bracketed) && !hasColon(host.substr(bracketed.size()))) {
      return true;
    }
  }
  return false;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool isDigits(std::string_view s) {
  for (const char c : s) {
    if (c < '0' || c > '9') {
      return false;
    }
  }
  return true;
}

// Characters a URI may hold at all (RFC 3986: unreserved, reserved and "%").
bool uriCharacters(std::string_view s) {
  static constexpr std::string_view allowed =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~:/?#[]@!$&'()*+,;=%";
  return s.find_first_not_of(allowed) == std::string_view::npos;
}

// What every admitted origin other than the web application's must be: scheme http in any
// case, an authority whose host is 127.0.0.1 or localhost after any user part, a port of
// digits or none, then nothing or a path, query or fragment.
bool looksLikeLoopbackHttp(std::string_view origin) {
  static constexpr std::string_view scheme = "http://";
  if (origin.size() < scheme.size() || !uriCharacters(origin)) {
    return false;
  }
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    if (lower(origin[i]) != scheme[i]) {
      return false;
    }
  }
  std::string_view authority = origin.substr(scheme.size());
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  for (const std::string_view name :
       {std::string_view("127.0.0.1"), std::string_view("localhost")}) {
    if (authority == name ||
        (authority.starts_with(name) && authority.size() > name.size() &&
         authority[name.size()] == ':' && isDigits(authority.substr(name.size() + 1)))) {
      return true;
    }
  }
  return false;
}

void checkHost(std::string_view host) {
  if (loopbackHost(host) != referenceLoopbackHost(host)) {
    fail(loopbackHost(host) ? "loopbackHost admits" : "loopbackHost refuses", host);
  }
}

void checkOrigin(std::string_view origin) {
  const bool admitted = allowedOrigin(origin);
  if (admitted != allowedOrigin(origin)) {
    fail("allowedOrigin is not a function of its input", origin);
  }
  if (admitted && origin != webAppOrigin && !looksLikeLoopbackHttp(origin)) {
    fail("allowedOrigin admits", origin);
  }
  if (origin == webAppOrigin && !admitted) {
    fail("allowedOrigin refuses the web application", origin);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  checkHost(input);
  checkOrigin(input);

  // The same bytes behind each admitted prefix, so that the admitting paths are fuzzed as
  // often as the refusing ones.
  for (const char* prefix : {"localhost:", "127.0.0.1:", "[::1]:", "[localhost]:", "::1"}) {
    checkHost(prefix + std::string(input));
  }
  checkOrigin(std::string(webAppOrigin) + std::string(input));

  // An origin built from the input that must be admitted: http in the case its bits choose,
  // a loopback name, and a port of the input's digits (any count, or none).
  if (size > 0) {
    std::string origin = "http://";
    for (std::size_t i = 0; i < 4; ++i) {
      if ((data[0] >> i) & 1) {
        origin[i] = static_cast<char>(origin[i] - 32);
      }
    }
    origin += (data[0] & 16) != 0 ? "localhost" : "127.0.0.1";
    std::string port;
    for (std::size_t i = 1; i < size && port.size() < 5; ++i) {
      if (data[i] >= '0' && data[i] <= '9') {
        port.push_back(static_cast<char>(data[i]));
      }
    }
    if ((data[0] & 32) != 0) {
      origin += ":" + port;
    }
    if ((data[0] & 64) != 0) {
      origin += "/";
    }
    if (!allowedOrigin(origin)) {
      fail("allowedOrigin refuses a loopback http origin", origin);
    }
    checkOrigin(origin + std::string(input));
  }
  return 0;
}
