// The wlroots path's keyboard operations.
#include "wayland/keyboard.h"

#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <span>

#include "input/errors.h"
#include "input/keys.h"
#include "wayland/errors.h"
#include "x11/keysyms.h"

namespace {

const spareBinding* bindingOf(const std::vector<spareBinding>& bindings, std::uint32_t keysym) {
  const auto it = std::find_if(bindings.begin(), bindings.end(),
                               [keysym](const spareBinding& b) { return b.keysym == keysym; });
  return it == bindings.end() ? nullptr : &*it;
}

}  // namespace

virtualKeyboard::virtualKeyboard(waylandCompositor& compositor) : compositor_(compositor) {}

virtualKeyboard::~virtualKeyboard() { xkb_state_unref(state_); }

std::error_code virtualKeyboard::prepare() {
  if (std::error_code err = compositor_.connect()) {
    return err;
  }
  if (connection_ == compositor_.connectionNumber()) {
    return {};
  }
  connection_ = 0;
  std::string text = compositor_.seatKeymap();
  xkbKeymapPtr keymap = text.empty() ? nullptr : compileKeymap(text);
  if (!keymap) {
    text = defaultKeymapText();
    keymap = compileKeymap(text);
  }
  if (!keymap) {
    return waylandErrc::keymapUnusable;
  }
  baseText_ = std::move(text);
  base_ = std::move(keymap);
  snapshot_ = snapshotOf(base_.get());
  spares_ = emptyKeycodes(snapshot_);
  // Keycode 8 is evdev's code 0, which no client takes for a key.
  std::erase(spares_, std::uint8_t{8});
  uploaded_.clear();
  current_.reset();
  connection_ = compositor_.connectionNumber();
  compositor_.keymap(baseText_);
  current_ = compileKeymap(baseText_);
  xkb_state_unref(state_);
  state_ = xkb_state_new(current_.get());
  std::fill(std::begin(sentMods_), std::end(sentMods_), 0);
  return compositor_.sync();
}

std::error_code virtualKeyboard::use(const std::vector<spareBinding>& bindings) {
  const bool carried = std::all_of(bindings.begin(), bindings.end(), [this](const spareBinding& b) {
    return std::find(uploaded_.begin(), uploaded_.end(), b) != uploaded_.end();
  });
  if (carried) {
    return {};
  }
  const std::string text = keymapWithSpares(baseText_, base_.get(), bindings);
  xkbKeymapPtr compiled = text.empty() ? nullptr : compileKeymap(text);
  if (!compiled) {
    return waylandErrc::keymapUnusable;
  }
  compositor_.keymap(text);
  uploaded_ = bindings;
  current_ = std::move(compiled);
  xkb_state_unref(state_);
  state_ = xkb_state_new(current_.get());
  // A new keymap starts the compositor's keyboard with no modifier.
  std::fill(std::begin(sentMods_), std::end(sentMods_), 0);
  return {};
}

void virtualKeyboard::press(std::uint8_t keycode, bool down) {
  compositor_.key(keycode - 8u, down);
  xkb_state_update_key(state_, keycode, down ? XKB_KEY_DOWN : XKB_KEY_UP);
  const std::uint32_t mods[4] = {
      xkb_state_serialize_mods(state_, XKB_STATE_MODS_DEPRESSED),
      xkb_state_serialize_mods(state_, XKB_STATE_MODS_LATCHED),
      xkb_state_serialize_mods(state_, XKB_STATE_MODS_LOCKED),
      xkb_state_serialize_layout(state_, XKB_STATE_LAYOUT_EFFECTIVE),
  };
  if (!std::equal(std::begin(mods), std::end(mods), std::begin(sentMods_))) {
    compositor_.modifiers(mods[0], mods[1], mods[2], mods[3]);
    std::copy(std::begin(mods), std::end(mods), std::begin(sentMods_));
  }
}

void virtualKeyboard::strike(const stroke& s) {
  for (const std::uint8_t modifier : s.modifierKeys) {
    press(modifier, true);
  }
  press(s.keycode, true);
  press(s.keycode, false);
  for (auto it = s.modifierKeys.rbegin(); it != s.modifierKeys.rend(); ++it) {
    press(*it, false);
  }
}

std::error_code virtualKeyboard::plan(const std::vector<std::uint32_t>& keysyms,
                                      std::vector<batch>& out) const {
  out.assign(1, batch{});
  for (const std::uint32_t keysym : keysyms) {
    if (const std::optional<keyStroke> found = strokeFor(snapshot_, keysym)) {
      out.back().strokes.push_back({found->keycode, found->modifierKeys});
      continue;
    }
    if (spares_.empty()) {
      return waylandErrc::noSpareKeycode;
    }
    const spareBinding* bound = bindingOf(out.back().bindings, keysym);
    if (bound == nullptr) {
      if (out.back().bindings.size() == spares_.size()) {
        out.push_back({});
      }
      std::vector<spareBinding>& bindings = out.back().bindings;
      const auto taken = [&bindings](std::uint8_t keycode) {
        return std::any_of(bindings.begin(), bindings.end(),
                           [keycode](const spareBinding& b) { return b.keycode == keycode; });
      };
      // A keysym the compositor's keymap carries keeps its keycode, so that a text like the last
      // one needs no new keymap.
      const spareBinding* kept = out.size() == 1 ? bindingOf(uploaded_, keysym) : nullptr;
      std::uint8_t keycode = kept != nullptr && !taken(kept->keycode) ? kept->keycode : 0;
      for (std::size_t i = 0; keycode == 0 && i < spares_.size(); ++i) {
        if (!taken(spares_[i])) {
          keycode = spares_[i];
        }
      }
      bindings.push_back({keycode, keysym});
      bound = &bindings.back();
    }
    out.back().strokes.push_back({bound->keycode, {}});
  }
  return {};
}

std::error_code virtualKeyboard::keys(const std::vector<std::string>& names,
                                      const std::atomic<bool>& stop) {
  // Alone, a character that is not a letter or digit ("=", "é") and any name the table lacks
  // ("F13") are typed: the user asked for the character, which a layout may put on any key.
  if (names.size() == 1 && namedKeysyms(names[0]).empty() && !isLetterOrDigitKey(names[0])) {
    return text(names[0], stop);
  }
  if (std::error_code err = prepare()) {
    return err;
  }
  // A lone capital asks for the capital, which its key gives with Shift. In a chord the
  // modifiers are the user's own choice and the letter goes as it is.
  std::vector<std::string> chord = names;
  if (chord.size() == 1 && chord[0].size() == 1 && chord[0][0] >= 'A' && chord[0][0] <= 'Z') {
    chord.insert(chord.begin(), "Shift");
  }
  std::vector<std::span<const std::uint32_t>> wanted;
  for (const std::string& name : chord) {
    const auto keysyms = chordKeysyms(name);
    if (keysyms.empty()) {
      return errUnknownKey;
    }
    wanted.push_back(keysyms);
  }
  // A lone letter or digit that no key carries (a Cyrillic-only layout has no "a") is the
  // character: typed, its case comes out as named, which Shift on a spare key would not give.
  if (names.size() == 1 && isLetterOrDigitKey(names[0]) &&
      !keycodeCarrying(snapshot_, wanted.back()[0])) {
    return text(names[0], stop);
  }
  std::vector<std::uint8_t> codes;
  std::vector<std::uint32_t> missing;
  for (const auto& keysyms : wanted) {
    std::optional<std::uint8_t> code;
    for (const std::uint32_t keysym : keysyms) {
      if ((code = keycodeCarrying(snapshot_, keysym))) {
        break;
      }
    }
    codes.push_back(code.value_or(0));
    if (!code) {
      missing.push_back(keysyms[0]);
    }
  }
  if (!missing.empty()) {
    std::vector<batch> batches;
    if (std::error_code err = plan(missing, batches)) {
      return err;
    }
    if (batches.size() > 1) {
      return waylandErrc::noSpareKeycode;
    }
    if (std::error_code err = use(batches[0].bindings)) {
      return err;
    }
    std::size_t next = 0;
    for (std::uint8_t& code : codes) {
      if (code == 0) {
        code = batches[0].strokes[next++].keycode;
      }
    }
  }
  // Presses in order and releases in reverse, all queued before the one wait.
  for (const std::uint8_t code : codes) {
    press(code, true);
  }
  for (auto it = codes.rbegin(); it != codes.rend(); ++it) {
    press(*it, false);
  }
  return compositor_.sync();
}

std::error_code virtualKeyboard::text(const std::string& text, const std::atomic<bool>& stop) {
  if (std::error_code err = prepare()) {
    return err;
  }
  const std::vector<std::uint32_t> keysyms = textKeysyms(text);
  if (keysyms.empty()) {
    return {};
  }
  std::vector<batch> batches;
  if (std::error_code err = plan(keysyms, batches)) {
    return err;
  }
  bool stopped = false;
  for (const batch& b : batches) {
    if (std::error_code err = use(b.bindings)) {
      return err;
    }
    for (const stroke& s : b.strokes) {
      // Looked at before each stroke, so a stop never cuts one: every key pressed so far, its
      // modifiers included, is already released.
      if (stop.load(std::memory_order_relaxed)) {
        stopped = true;
        break;
      }
      strike(s);
    }
    if (stopped) {
      break;
    }
  }
  if (std::error_code err = compositor_.sync()) {
    return err;
  }
  return stopped ? std::make_error_code(std::errc::operation_canceled) : std::error_code{};
}
