// Finds keysyms on the compositor's layout and plans the modifiers each one needs.
#include "wayland/portal/key_plan.h"

#include <X11/keysym.h>
#include <xkbcommon/xkbcommon.h>

#include <bit>
#include <optional>

#include "input/errors.h"
#include "wayland/portal/portal_errors.h"
#include "x11/keysyms.h"

namespace {

// A keysym found on the layout: the keymap's own spelling of it and the modifiers of the
// level that carries it.
struct placedKeysym {
  std::uint32_t keysym = 0;
  xkb_mod_mask_t mods = 0;
};

xkb_mod_mask_t modBit(xkb_keymap* keymap, const char* name) {
  const xkb_mod_index_t index = xkb_keymap_mod_get_index(keymap, name);
  return index == XKB_MOD_INVALID ? 0 : xkb_mod_mask_t{1} << index;
}

// The level of the first layout with the fewest modifiers that types wanted. Characters are
// matched through characterKeysym, so an older keysym (EuroSign) answers its Unicode one.
std::optional<placedKeysym> findOnLayout(xkb_keymap* keymap, std::uint32_t wanted) {
  const std::uint32_t target = characterKeysym(wanted);
  std::optional<placedKeysym> best;
  const xkb_keycode_t last = xkb_keymap_max_keycode(keymap);
  for (xkb_keycode_t key = xkb_keymap_min_keycode(keymap); key <= last; ++key) {
    const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap, key, 0);
    for (xkb_level_index_t level = 0; level < levels; ++level) {
      const xkb_keysym_t* syms = nullptr;
      if (xkb_keymap_key_get_syms_by_level(keymap, key, 0, level, &syms) != 1 ||
          characterKeysym(syms[0]) != target) {
        continue;
      }
      xkb_mod_mask_t masks[8];
      const std::size_t count = xkb_keymap_key_get_mods_for_level(keymap, key, 0, level, masks, 8);
      for (std::size_t i = 0; i < count; ++i) {
        if (!best || std::popcount(masks[i]) < std::popcount(best->mods)) {
          best = placedKeysym{syms[0], masks[i]};
        }
      }
    }
  }
  return best;
}

bool onLayout(xkb_keymap* keymap, std::uint32_t keysym) {
  return findOnLayout(keymap, keysym).has_value();
}

std::error_code planStroke(xkb_keymap* keymap, std::uint32_t wanted, keysymStroke& stroke) {
  const std::optional<placedKeysym> placed = findOnLayout(keymap, wanted);
  if (!placed) {
    return portalErrc::offLayout;
  }
  const xkb_mod_mask_t shift = modBit(keymap, XKB_MOD_NAME_SHIFT);
  // AltGr is the LevelThree modifier, which the usual layouts put on Mod5.
  const xkb_mod_mask_t altGr = modBit(keymap, "Mod5") | modBit(keymap, "LevelThree");
  stroke = {{}, placed->keysym};
  const xkb_mod_mask_t mods = placed->mods;
  if ((mods & ~(shift | altGr)) != 0) {
    // A level behind another modifier (Level5, Lock): the compositor would type the plain key.
    return portalErrc::offLayout;
  }
  if ((mods & shift) != 0 && (mods & altGr) != 0) {
    if (!onLayout(keymap, XK_Shift_L) || !onLayout(keymap, XK_ISO_Level3_Shift)) {
      return portalErrc::offLayout;
    }
    stroke.held = {XK_Shift_L, XK_ISO_Level3_Shift};
  }
  return {};
}

bool isLetterOrDigit(const std::string& name) {
  if (name.size() != 1) {
    return false;
  }
  const char c = name[0];
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

std::error_code planText(xkb_keymap* keymap, const std::vector<std::uint32_t>& wanted,
                         std::vector<keysymStroke>& strokes) {
  strokes.clear();
  strokes.reserve(wanted.size());
  for (const std::uint32_t keysym : wanted) {
    keysymStroke stroke;
    if (std::error_code err = planStroke(keymap, keysym, stroke)) {
      strokes.clear();
      return err;
    }
    strokes.push_back(std::move(stroke));
  }
  return {};
}

std::error_code planChord(xkb_keymap* keymap, const std::vector<std::string>& keys,
                          chordPlan& plan) {
  plan = {};
  if (keys.size() == 1 && namedKeysyms(keys[0]).empty() && !isLetterOrDigit(keys[0])) {
    plan.asText = true;
    return {};
  }
  std::vector<std::string> names = keys;
  if (names.size() == 1 && names[0].size() == 1 && names[0][0] >= 'A' && names[0][0] <= 'Z') {
    names.insert(names.begin(), "Shift");
  }
  for (const std::string& name : names) {
    const auto candidates = chordKeysyms(name);
    if (candidates.empty()) {
      plan = {};
      return errUnknownKey;
    }
    std::optional<std::uint32_t> chosen;
    for (const std::uint32_t keysym : candidates) {
      if (const auto placed = findOnLayout(keymap, keysym)) {
        chosen = placed->keysym;
        break;
      }
    }
    if (!chosen) {
      if (keys.size() == 1 && isLetterOrDigit(keys[0])) {
        // A lone letter or digit that no key carries is the character, typed.
        plan = {};
        plan.asText = true;
        return {};
      }
      plan = {};
      return portalErrc::offLayout;
    }
    plan.keysyms.push_back(*chosen);
  }
  return {};
}
