// Whether injected input can reach its target: the desktop that receives input, and the
// integrity level of the window's process against the helper's own.
#pragma once

#include <system_error>

#include "windows/user32.h"

// False only in a benchmark build (KESTROVA_BENCH_NO_CHECKS), which leaves out the checks below
// and the keyboard layout's questions for letters and digits so that their cost can be measured
// beside a product build. The product always has them.
#ifdef KESTROVA_BENCH_NO_CHECKS
inline constexpr bool inputChecksCompiledIn = false;
#else
inline constexpr bool inputChecksCompiledIn = true;
#endif

// Before anything is sent: ERROR_ACCESS_DENIED, as a refused SendInput gives, while the input
// desktop is not the helper's (the secure desktop or the lock screen), whose input Windows
// refuses; a desktop that cannot be read lets the input go.
std::error_code checkInputDesktop(user32Binding& user32);

// errAccessibilityDenied when the process owning the window in front has a higher integrity
// level than the helper: Windows discards the input and SendInput does not say so. A window
// whose process cannot be opened, no window, or an unknown own level let the input go; a
// process opened whose token cannot be read (a SYSTEM process) counts as higher.
// `foreground` gets the window in front that was checked (0 when none, or when the answer is
// an error), for the caller to look up its keyboard layout without asking again.
std::error_code checkForegroundReach(user32Binding& user32, std::uintptr_t& foreground);
std::error_code checkForegroundReach(user32Binding& user32);

// The same for the window under the pixel (x, y), which receives button and wheel input.
std::error_code checkReachAtPoint(user32Binding& user32, int x, int y);
