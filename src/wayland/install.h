// The wlroots path's operations, as backend slots.
#pragma once

#include <atomic>

#include "input/backend.h"
#include "wayland/compositor.h"
#include "wayland/keyboard.h"

// The operations on compositor and keyboard (made on compositor), which must outlive them.
// stop is the dispatcher's stop flag (inputDispatcher::stopFlag), at which a text under way
// stops. Nothing connects before the first operation.
inputBackend wlrootsOperations(waylandCompositor& compositor, virtualKeyboard& keyboard,
                               const std::atomic<bool>& stop);
