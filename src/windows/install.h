// Start-up of the Windows backend: DPI awareness and the backend's operations.
#pragma once

#include "windows/user32.h"

// Declares the process DPI-aware with one of the two DPI calls and installs winMove,
// winButton, winWheel, winKey, winText and winReleaseButton into the backend slots, all bound
// to user32.
// Runs once at start-up, before any server starts; user32 must outlive the process's use of
// the slots.
void installWindowsBackend(user32Binding& user32);
