// Finds keysyms on the compositor's layout and plans the modifiers each one needs.
#include "wayland/portal/key_plan.h"

#include <X11/keysym.h>
#include <xkbcommon/xkbcommon.h>

#include <bit>
#include <optional>

#include "input/errors.h"
#include "input/keys.h"
#include "wayland/portal/portal_errors.h"
#include "x11/keysyms.h"

namespace {

// A keysym where the compositor types it: the keymap's own spelling of it, and the key and
// level that the compositor picks for that spelling.
struct placedKeysym {
  std::uint32_t keysym = 0;
  xkb_keycode_t key = 0;
  xkb_level_index_t level = 0;
};

xkb_mod_mask_t modBit(xkb_keymap* keymap, const char* name) {
  const xkb_mod_index_t index = xkb_keymap_mod_get_index(keymap, name);
  return index == XKB_MOD_INVALID ? 0 : xkb_mod_mask_t{1} << index;
}

// Calls visit(key, level, keysym) for each level of the first layout in the compositor's
// order: keys by keycode, each key's levels from the first; stops when visit returns true.
template <typename Visit>
bool forEachLevel(xkb_keymap* keymap, Visit visit) {
  const xkb_keycode_t last = xkb_keymap_max_keycode(keymap);
  for (xkb_keycode_t key = xkb_keymap_min_keycode(keymap); key <= last; ++key) {
    const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap, key, 0);
    for (xkb_level_index_t level = 0; level < levels; ++level) {
      const xkb_keysym_t* syms = nullptr;
      if (xkb_keymap_key_get_syms_by_level(keymap, key, 0, level, &syms) == 1 &&
          visit(key, level, syms[0])) {
        return true;
      }
    }
  }
  return false;
}

// Where wanted is typed. Characters are matched through characterKeysym, so an older keysym
// (EuroSign) answers its Unicode one; the compositor then looks for the keymap's spelling and
// takes the first key and level that carry it (mutter does so), which need not be the
// easiest one: on the German layout ° is Shift+^ but also Shift+AltGr+0, and 0 comes first.
std::optional<placedKeysym> findOnLayout(xkb_keymap* keymap, std::uint32_t wanted) {
  const std::uint32_t target = characterKeysym(wanted);
  std::optional<std::uint32_t> spelled;
  forEachLevel(keymap, [&](xkb_keycode_t, xkb_level_index_t, xkb_keysym_t sym) {
    if (characterKeysym(sym) == target) {
      spelled = sym;
    }
    return spelled.has_value();
  });
  if (!spelled) {
    return std::nullopt;
  }
  placedKeysym placed{*spelled, 0, 0};
  forEachLevel(keymap, [&](xkb_keycode_t key, xkb_level_index_t level, xkb_keysym_t sym) {
    if (sym != *spelled) {
      return false;
    }
    placed.key = key;
    placed.level = level;
    return true;
  });
  return placed;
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
  xkb_mod_mask_t masks[8];
  const std::size_t count =
      xkb_keymap_key_get_mods_for_level(keymap, placed->key, 0, placed->level, masks, 8);
  std::optional<xkb_mod_mask_t> mods;
  for (std::size_t i = 0; i < count; ++i) {
    if ((masks[i] & ~(shift | altGr)) == 0 &&
        (!mods || std::popcount(masks[i]) < std::popcount(*mods))) {
      mods = masks[i];
    }
  }
  stroke = {{}, placed->keysym};
  // The compositor presses Shift for the second level and AltGr for the third itself, and
  // nothing for the others, whose modifiers are held here. A level behind any other modifier
  // (Level5, Lock, NumLock) would come out wrong.
  if (!mods) {
    return portalErrc::offLayout;
  }
  const bool byCompositor = (placed->level == 0 && *mods == 0) ||
                            (placed->level == 1 && *mods == shift) ||
                            (placed->level == 2 && (*mods & ~altGr) == 0 && *mods != 0);
  if (byCompositor) {
    return {};
  }
  if (placed->level < 3) {
    return portalErrc::offLayout;
  }
  if ((*mods & shift) != 0) {
    stroke.held.push_back(XK_Shift_L);
  }
  if ((*mods & altGr) != 0) {
    stroke.held.push_back(XK_ISO_Level3_Shift);
  }
  for (const std::uint32_t modifier : stroke.held) {
    if (!onLayout(keymap, modifier)) {
      return portalErrc::offLayout;
    }
  }
  return {};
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
  if (keys.size() == 1 && namedKeysyms(keys[0]).empty() && !isLetterOrDigitKey(keys[0])) {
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
      if (keys.size() == 1 && isLetterOrDigitKey(keys[0])) {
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
