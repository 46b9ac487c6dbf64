// The landing page: the one document of the page server.
#pragma once

#include <string_view>

extern const std::string_view pageHTML;
