// Executes validated input events one at a time through the installed backend.
#pragma once

#include <cstdint>
#include <string>
#include <system_error>

#include "input/event.h"

// Runs one validated event under the process-wide input lock and returns the backend's (or
// the chord parser's) error unchanged. Waiting for the lock and a click's pauses are blocking
// calls (base/blocking.h).
std::error_code dispatchEvent(const inputEvent& event);

// Presses, pauses 30 ms and releases. Called by dispatchEvent with the input lock held.
std::error_code clickAt(double x, double y, const std::string& button, std::int64_t count);
