// Start-up of the Windows backend: DPI awareness and the backend's operations.
#pragma once

#include <atomic>

#include "windows/user32.h"

// Declares the process DPI-aware with one of the two DPI calls and installs winMove,
// winButton, winWheel, winKey, winText and winReleaseButton into the backend slots, all bound
// to user32.
// Runs once at start-up, before any server starts; user32 must outlive the process's use of
// the slots. stop is the dispatcher's stop flag (inputDispatcher::stopFlag), at which a text
// under way stops.
void installWindowsBackend(user32Binding& user32, const std::atomic<bool>& stop);
