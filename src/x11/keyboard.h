// The X11 keyboard operations: chords by keysym on the current keymap, and text, with the
// characters no key produces typed through keycodes the keymap leaves empty.
#pragma once

#include <atomic>
#include <string>
#include <system_error>
#include <vector>

#include "x11/x_server.h"

// stop is the dispatcher's stop flag: once it is set, a text ends at the next stroke, with every
// key it pressed released and every borrowed keycode emptied, and answers
// std::errc::operation_canceled. A chord is too short to need it.
std::error_code x11Key(xServer& server, const std::vector<std::string>& keys,
                       const std::atomic<bool>& stop);
std::error_code x11Text(xServer& server, const std::string& text, const std::atomic<bool>& stop);
