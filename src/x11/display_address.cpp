// DISPLAY as libxcb's _xcb_parse_display and _xcb_open read it, for the local forms.
#include "x11/display_address.h"

#include <cctype>

namespace {

// A run of decimal digits of at most nine, so that it fits an int as libxcb's does.
bool isNumber(std::string_view s) {
  if (s.empty() || s.size() > 9) {
    return false;
  }
  for (const char c : s) {
    if (std::isdigit(static_cast<unsigned char>(c)) == 0) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<localDisplay> localDisplaySockets(std::string_view display) {
  std::string_view protocol;
  bool hasProtocol = false;
  if (const std::size_t slash = display.rfind('/'); slash != std::string_view::npos) {
    protocol = display.substr(0, slash);
    hasProtocol = true;
    display.remove_prefix(slash + 1);
  }
  const std::size_t colon = display.rfind(':');
  if (colon == std::string_view::npos) {
    return std::nullopt;
  }
  const std::string_view host = display.substr(0, colon);
  std::string_view number = display.substr(colon + 1);
  if (const std::size_t dot = number.find('.'); dot != std::string_view::npos) {
    if (!isNumber(number.substr(dot + 1))) {
      return std::nullopt;
    }
    number = number.substr(0, dot);
  }
  if (!isNumber(number)) {
    return std::nullopt;
  }
  const bool local = hasProtocol ? protocol == "unix" : (host.empty() || host == "unix");
  if (!local) {
    return std::nullopt;
  }
  // Leading zeros go, as strtoul and "%d" drop them.
  std::size_t first = number.find_first_not_of('0');
  const std::string digits(first == std::string_view::npos ? "0" : number.substr(first));
  const std::string path = "/tmp/.X11-unix/X" + digits;
  return localDisplay{path, path};
}
