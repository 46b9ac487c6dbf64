// The key chord parser: "ctrl+shift+T" to the ordered canonical names the backend presses.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

// One spelling of a key name, lower case, and the canonical name it stands for.
struct keyAlias {
  std::string_view name;  // compared after simple lower-casing
  std::string_view canonical;
};

// The 10 aliases of the 4 modifiers, and the 27 aliases of the 16 named keys.
std::span<const keyAlias> modifierAliases() noexcept;
std::span<const keyAlias> keyAliases() noexcept;

// Parses chord into keys (modifiers first, each once, then at most one main key).
// On failure returns errUnknownKey and leaves keys empty. "Dead", "Unidentified" and "Process",
// a browser's names for no key at all, are refused wherever they stand.
std::error_code parseKey(std::string_view chord, std::vector<std::string>& keys);

// Maps one trimmed, non-empty key name onto its canonical spelling.
std::string canonicalKeyName(std::string_view name);

// Appends name to modifiers unless an equal name is already there.
void appendUnique(std::vector<std::string>& modifiers, std::string_view name);

// Whether name is one letter (either case) or digit of the key table. Alone, such a key is the
// character the user asked for, so the backends type it in its own case on the layout in use.
bool isLetterOrDigitKey(std::string_view name) noexcept;
