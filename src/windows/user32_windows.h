// The process's binding of the real user32.dll (Windows build only).
#pragma once

#include "windows/user32.h"

// The one binding of the process, created on first use and never destroyed.
user32Binding& systemUser32();
