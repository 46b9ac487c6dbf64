// The name of the operating system this build targets.
#pragma once

#include <string_view>

inline constexpr std::string_view platformName = KESTROVA_PLATFORM_NAME;
