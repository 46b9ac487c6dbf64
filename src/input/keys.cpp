// The key chord parser: modifiers first, each once, then at most one main key.
#include "input/keys.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "input/errors.h"
#include "text/unicode.h"

namespace {

// 10 aliases for 4 modifiers.
constexpr keyAlias modifierAliasTable[] = {
    {"ctrl", "Control"}, {"control", "Control"}, {"alt", "Alt"},  {"option", "Alt"},
    {"shift", "Shift"},  {"meta", "Meta"},       {"cmd", "Meta"}, {"command", "Meta"},
    {"win", "Meta"},     {"super", "Meta"},
};

// 27 aliases for 16 named keys.
constexpr keyAlias keyAliasTable[] = {
    {"enter", "Enter"},         {"return", "Enter"},
    {"backspace", "Backspace"}, {"tab", "Tab"},
    {"esc", "Escape"},          {"escape", "Escape"},
    {"del", "Delete"},          {"delete", "Delete"},
    {"ins", "Insert"},          {"insert", "Insert"},
    {"home", "Home"},           {"end", "End"},
    {"pgup", "PageUp"},         {"pageup", "PageUp"},
    {"pgdn", "PageDown"},       {"pagedown", "PageDown"},
    {"up", "ArrowUp"},          {"arrowup", "ArrowUp"},
    {"down", "ArrowDown"},      {"arrowdown", "ArrowDown"},
    {"left", "ArrowLeft"},      {"arrowleft", "ArrowLeft"},
    {"right", "ArrowRight"},    {"arrowright", "ArrowRight"},
    {"space", "Space"},         {"spacebar", "Space"},
    {"capslock", "CapsLock"},
};

// What a browser's keyboard event names when there is no key to press: an accent key waiting
// for the next one ("Dead"), an unknown key, input-method composition. Typed as text they
// would put the word into the user's field.
constexpr std::string_view noKeyNames[] = {"Dead", "Unidentified", "Process"};

bool namesNoKey(std::string_view name) noexcept {
  for (const std::string_view n : noKeyNames) {
    if (name == n) {
      return true;
    }
  }
  return false;
}

template <std::size_t n>
std::optional<std::string_view> lookUp(const keyAlias (&table)[n], std::string_view name) noexcept {
  for (const keyAlias& a : table) {
    if (equalsLoweredAscii(name, a.name)) {
      return a.canonical;
    }
  }
  return std::nullopt;
}

}  // namespace

std::span<const keyAlias> modifierAliases() noexcept { return modifierAliasTable; }

std::span<const keyAlias> keyAliases() noexcept { return keyAliasTable; }

std::error_code parseKey(std::string_view chord, std::vector<std::string>& keys) {
  keys.clear();
  if (chord == " ") {
    keys.emplace_back("Space");
    return {};
  }
  chord = trimWhiteSpace(chord);
  // keys gathers the modifiers; the main key is appended after the last segment.
  std::optional<std::string> mainKey;
  for (std::size_t start = 0;;) {
    const std::size_t plus = chord.find('+', start);
    const bool last = plus == std::string_view::npos;
    const std::string_view segment =
        trimWhiteSpace(chord.substr(start, last ? std::string_view::npos : plus - start));
    if (segment.empty()) {
      // Only a trailing empty segment before any main key names the plus key.
      if (!last || mainKey) {
        keys.clear();
        return errUnknownKey;
      }
      mainKey = "+";
    } else if (const auto modifier = lookUp(modifierAliasTable, segment)) {
      appendUnique(keys, *modifier);
    } else if (mainKey || namesNoKey(segment)) {
      keys.clear();
      return errUnknownKey;
    } else {
      mainKey = canonicalKeyName(segment);
    }
    if (last) {
      break;
    }
    start = plus + 1;
  }
  if (mainKey) {
    keys.push_back(std::move(*mainKey));
    return {};
  }
  if (keys.size() == 1) {
    return {};
  }
  keys.clear();
  return errUnknownKey;
}

std::string canonicalKeyName(std::string_view name) {
  if (const auto canonical = lookUp(keyAliasTable, name)) {
    return std::string(*canonical);
  }
  if (name.size() >= 2 && (name[0] == 'f' || name[0] == 'F')) {
    std::string function(name);  // not "F" + ...: GCC 12 at -O3 warns falsely (-Wrestrict)
    function[0] = 'F';
    return function;
  }
  return std::string(name);
}

void appendUnique(std::vector<std::string>& modifiers, std::string_view name) {
  for (const std::string& m : modifiers) {
    if (m == name) {
      return;
    }
  }
  modifiers.emplace_back(name);
}

bool isLetterOrDigitKey(std::string_view name) noexcept {
  if (name.size() != 1) {
    return false;
  }
  const char c = name[0];
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
