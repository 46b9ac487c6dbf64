// Keys and text planned on real layouts: which keysym goes out, which modifiers are held
// around it, and what is refused before anything is typed.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "input/errors.h"
#include "portal_fakes.h"
#include "wayland/portal/key_plan.h"
#include "wayland/portal/portal_errors.h"
#include "x11/keysyms.h"

namespace {

using keysyms = std::vector<std::uint32_t>;

// A stroke written out: the held modifiers, then the keysym.
keysyms spelled(const keysymStroke& stroke) {
  keysyms out = stroke.held;
  out.push_back(stroke.keysym);
  return out;
}

TEST(portalKeyPlan, textIsPlannedOnTheLayoutOrRefusedWhole) {
  struct textCase {
    const char* layout;
    const char* text;
    std::vector<keysyms> strokes;  // empty when refused
  };
  const textCase cases[] = {
      {"us", "hi", {{XK_h}, {XK_i}}},
      // The compositor presses Shift itself for the Shift level.
      {"us", "H!", {{XK_H}, {XK_exclam}}},
      {"us", "a\tb\n", {{XK_a}, {XK_Tab}, {XK_b}, {XK_Return}}},
      {"de", "äÖß", {{XK_adiaeresis}, {XK_Odiaeresis}, {XK_ssharp}}},
      // AltGr levels, which the compositor also handles, and the layout's own keysym for €.
      {"de", "µ€@", {{XK_mu}, {XK_EuroSign}, {XK_at}}},
      // Shift+AltGr: the compositor would type the plain key, so both modifiers are held.
      {"de", "¡", {{XK_Shift_L, XK_ISO_Level3_Shift, XK_exclamdown}}},
      // ° is Shift+^, but the compositor picks the first key with it: Shift+AltGr+0.
      {"de", "°", {{XK_Shift_L, XK_ISO_Level3_Shift, XK_degree}}},
      {"us", "é", {}},
      {"us", "ab😀", {}},
      {"de", "äb😀", {}},
  };
  for (const textCase& c : cases) {
    fakeLayout layout(c.layout);
    ASSERT_NE(layout.keymap(), nullptr) << c.layout;
    std::vector<keysymStroke> strokes;
    const std::error_code err = planText(layout.keymap(), textKeysyms(c.text), strokes);
    std::vector<keysyms> got;
    for (const keysymStroke& stroke : strokes) {
      got.push_back(spelled(stroke));
    }
    EXPECT_EQ(got, c.strokes) << c.layout << " " << c.text;
    EXPECT_EQ(err, c.strokes.empty() ? std::error_code(portalErrc::offLayout) : std::error_code{})
        << c.layout << " " << c.text;
  }
}

TEST(portalKeyPlan, chordsAreKeysymsOfTheLayout) {
  struct chordCase {
    const char* layout;
    std::vector<std::string> keys;
    keysyms pressed;
    bool asText;
    std::error_code err;
  };
  const chordCase cases[] = {
      {"us", {"Control", "a"}, {XK_Control_L, XK_a}, false, {}},
      {"us", {"Control", "Shift", "T"}, {XK_Control_L, XK_Shift_L, XK_t}, false, {}},
      {"us", {"Alt", "F4"}, {XK_Alt_L, XK_F4}, false, {}},
      {"us", {"Meta", "Enter"}, {XK_Super_L, XK_Return}, false, {}},
      // A lone capital is Shift and its letter.
      {"us", {"A"}, {XK_Shift_L, XK_a}, false, {}},
      {"us", {"z"}, {XK_z}, false, {}},
      // A lone character that names no key is typed.
      {"us", {"é"}, {}, true, {}},
      {"us", {"="}, {}, true, {}},
      // A Cyrillic layout has no key for "a": the lone letter is typed instead.
      {"ru", {"a"}, {}, true, {}},
      {"ru", {"Control", "a"}, {}, false, portalErrc::offLayout},
      {"us", {"Control", "é"}, {}, false, errUnknownKey},
  };
  for (const chordCase& c : cases) {
    fakeLayout layout(c.layout);
    chordPlan plan;
    const std::error_code err = planChord(layout.keymap(), c.keys, plan);
    EXPECT_EQ(err, c.err) << c.layout << " " << c.keys.back();
    EXPECT_EQ(plan.keysyms, c.pressed) << c.layout << " " << c.keys.back();
    EXPECT_EQ(plan.asText, c.asText) << c.layout << " " << c.keys.back();
  }
}

}  // namespace
