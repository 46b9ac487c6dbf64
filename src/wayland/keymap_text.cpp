// Reading and extending XKB keymaps with libxkbcommon.
#include "wayland/keymap_text.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "x11/keysyms.h"

namespace {

struct contextRelease {
  void operator()(xkb_context* context) const noexcept { xkb_context_unref(context); }
};
struct stateRelease {
  void operator()(xkb_state* state) const noexcept { xkb_state_unref(state); }
};
using xkbStatePtr = std::unique_ptr<xkb_state, stateRelease>;

// One context for the process: it only holds the include paths and the log settings.
xkb_context* context() {
  static const std::unique_ptr<xkb_context, contextRelease> shared(
      xkb_context_new(XKB_CONTEXT_NO_FLAGS));
  return shared.get();
}

// The real modifiers (the first eight, as libxkbcommon numbers them) that pressing keycode
// alone sets, latches or locks.
std::uint8_t modifiersOf(xkb_keymap* keymap, xkb_keycode_t keycode) {
  const xkbStatePtr state(xkb_state_new(keymap));
  if (!state) {
    return 0;
  }
  xkb_state_update_key(state.get(), keycode, XKB_KEY_DOWN);
  return static_cast<std::uint8_t>(xkb_state_serialize_mods(state.get(), XKB_STATE_MODS_EFFECTIVE) &
                                   0xFF);
}

keyDescription describe(xkb_keymap* keymap, xkb_keycode_t keycode) {
  keyDescription key;
  key.keycode = static_cast<std::uint8_t>(keycode);
  const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap, keycode, 0);
  for (xkb_level_index_t level = 0; level < levels; ++level) {
    const xkb_keysym_t* syms = nullptr;
    const int count = xkb_keymap_key_get_syms_by_level(keymap, keycode, 0, level, &syms);
    key.levels.push_back(count >= 1 ? characterKeysym(syms[0]) : 0);
    xkb_mod_mask_t masks[16];
    const std::size_t found =
        xkb_keymap_key_get_mods_for_level(keymap, keycode, 0, level, masks, std::size(masks));
    for (std::size_t i = 0; i < found; ++i) {
      const auto mods = static_cast<std::uint8_t>(masks[i] & 0xFF);
      key.typeMods |= mods;
      if (level > 0 || mods != 0) {
        key.typeMap.push_back({mods, static_cast<std::uint8_t>(level)});
      }
    }
  }
  key.modifiers = modifiersOf(keymap, keycode);
  return key;
}

// Where the body of the section that begins with header starts; npos when there is none.
std::size_t sectionBody(const std::string& text, const char* header) {
  const std::size_t at = text.find(header);
  if (at == std::string::npos) {
    return at;
  }
  const std::size_t brace = text.find('{', at);
  return brace == std::string::npos ? brace : brace + 1;
}

// A name for keycode that no key of keymap has. XWayland compiles the keymap with xkbcomp,
// which takes names of at most four characters (libxkbcommon takes longer ones): "K" and the
// keycode in three digits, or another first letter should the keymap use that name already.
std::string spareKeyName(xkb_keymap* keymap, xkb_keycode_t keycode) {
  char name[8];
  for (const char first : {'K', 'J', 'Q', 'V', 'W', 'X', 'Y', 'Z'}) {
    std::snprintf(name, sizeof name, "%c%03u", first, static_cast<unsigned>(keycode));
    if (xkb_keymap_key_by_name(keymap, name) == XKB_KEYCODE_INVALID) {
      break;
    }
  }
  return name;
}

}  // namespace

xkbKeymapPtr compileKeymap(const std::string& text) {
  return xkbKeymapPtr(xkb_keymap_new_from_string(context(), text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                                 XKB_KEYMAP_COMPILE_NO_FLAGS));
}

std::string defaultKeymapText() {
  const xkbKeymapPtr keymap(
      xkb_keymap_new_from_names(context(), nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS));
  if (!keymap) {
    return {};
  }
  char* text = xkb_keymap_get_as_string(keymap.get(), XKB_KEYMAP_FORMAT_TEXT_V1);
  std::string result = text != nullptr ? text : "";
  std::free(text);
  return result;
}

keymapSnapshot snapshotOf(xkb_keymap* keymap) {
  keymapSnapshot map;
  const xkb_keycode_t last =
      std::min<xkb_keycode_t>(xkb_keymap_max_keycode(keymap), highestSpareKeycode);
  for (xkb_keycode_t keycode = xkb_keymap_min_keycode(keymap); keycode <= last; ++keycode) {
    map.keys.push_back(describe(keymap, keycode));
  }
  // A virtual keyboard starts with nothing locked.
  return map;
}

std::string keymapWithSpares(const std::string& base, xkb_keymap* keymap,
                             const std::vector<spareBinding>& bindings) {
  std::string names;
  std::string symbols;
  for (const spareBinding& binding : bindings) {
    const char* existing = xkb_keymap_key_get_name(keymap, binding.keycode);
    std::string name = existing != nullptr ? existing : spareKeyName(keymap, binding.keycode);
    if (existing == nullptr) {
      names += "\n<" + name + "> = " + std::to_string(binding.keycode) + ";";
    }
    char keysym[64];
    xkb_keysym_get_name(binding.keysym, keysym, sizeof keysym);
    symbols += "\nkey <" + name + "> { [ " + keysym + " ] };";
  }
  std::string text = base;
  // The symbols section comes after the keycodes, so it is filled first and the keycodes'
  // position stays where it was found.
  const std::size_t symbolsAt = sectionBody(text, "xkb_symbols");
  const std::size_t keycodesAt = sectionBody(text, "xkb_keycodes");
  if (symbolsAt == std::string::npos || keycodesAt == std::string::npos || keycodesAt > symbolsAt) {
    return {};
  }
  text.insert(symbolsAt, symbols);
  text.insert(keycodesAt, names);
  return text;
}
