// The key chord parser: "ctrl+shift+T" to the ordered canonical names the backend presses.
#pragma once

#include <string>
#include <string_view>
#include <system_error>
#include <vector>

// Parses chord into keys (modifiers first, each once, then at most one main key).
// On failure returns errUnknownKey and leaves keys empty.
std::error_code parseKey(std::string_view chord, std::vector<std::string>& keys);

// Maps one trimmed, non-empty key name onto its canonical spelling.
std::string canonicalKeyName(std::string_view name);

// Appends name to modifiers unless an equal name is already there.
void appendUnique(std::vector<std::string>& modifiers, std::string_view name);
