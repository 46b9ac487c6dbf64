// Opens the user's default browser on an address, without waiting for it.
#pragma once

#include <string>

// Starts the system's handler for http addresses on url; failures are ignored.
void openBrowser(const std::string& url);
