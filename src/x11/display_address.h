// Where the X server of a local DISPLAY listens, found the way Xlib (through libxcb) finds it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// A local display's two sockets, tried in this order: the abstract one that Linux X servers
// listen on (its name without the leading NUL), then the file.
struct localDisplay {
  std::string abstractName;
  std::string path;
};

// The sockets of a display named [unix/][host]:N[.S] where the host is empty or "unix", or of
// any host with the "unix/" prefix: "/tmp/.X11-unix/XN" for both. Nothing for a display
// reached over TCP, or a name that Xlib would refuse.
std::optional<localDisplay> localDisplaySockets(std::string_view display);
