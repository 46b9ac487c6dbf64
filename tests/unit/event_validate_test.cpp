// validateEvent: each rule with its boundaries, the order of the rules, and what it changes.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <system_error>

#include "input/errors.h"
#include "input/event.h"

namespace {

using namespace std::string_literals;

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += s;
  }
  return out;
}

inputEvent pointer(std::string type) {
  inputEvent e;
  e.Type = std::move(type);
  e.X = 0.5;
  e.Y = 0.5;
  e.Session = "session-1";
  return e;
}

inputEvent keyEvent(std::string key) {
  inputEvent e;
  e.Type = "key";
  e.Key = std::move(key);
  e.Session = "session-1";
  return e;
}

inputEvent textEvent(std::string text) {
  inputEvent e;
  e.Type = "text";
  e.Text = std::move(text);
  e.Session = "session-1";
  return e;
}

inputEvent withSession(inputEvent e, std::string session) {
  e.Session = std::move(session);
  return e;
}

struct validateCase {
  const char* what;
  std::function<inputEvent()> make;
  std::error_code want;  // empty: accepted
  std::function<void(const inputEvent&)> check = nullptr;
};

const std::error_code ok;
const std::error_code sessionRequired = validationErrc::sessionRequired;
const std::error_code invalidType = validationErrc::invalidType;
const std::error_code invalidCoordinates = validationErrc::invalidCoordinates;
const std::error_code invalidButton = validationErrc::invalidButton;
const std::error_code invalidDelta = validationErrc::invalidDelta;
const std::error_code keyRequired = validationErrc::keyRequired;
const std::error_code invalidText = validationErrc::invalidText;

const std::string threeByte = "\xE2\x82\xAC";    // U+20AC, 3 bytes
const std::string astral = "\xF0\x9F\x98\x80";   // U+1F600, 4 bytes
const std::string ideographic = "\xE3\x80\x80";  // U+3000 IDEOGRAPHIC SPACE
const std::string zeroWidth = "\xE2\x80\x8B";    // U+200B ZERO WIDTH SPACE

const validateCase validateCases[] = {
    // Session: measured in bytes after trimming White_Space.
    {"valid click", [] { return pointer("click"); }, ok},
    {"no session", [] { return withSession(pointer("click"), ""); }, sessionRequired},
    {"blank session", [] { return withSession(pointer("click"), "   "); }, sessionRequired},
    {"session of Unicode white space",
     [] { return withSession(pointer("click"), "\t\n\v\f\r \xC2\x85\xC2\xA0" + ideographic); },
     sessionRequired},
    {"session of a zero-width space", [] { return withSession(pointer("click"), zeroWidth); }, ok},
    {"session of U+001C (not white space)", [] { return withSession(pointer("click"), "\x1C"); },
     ok},
    {"one-byte session", [] { return withSession(pointer("click"), "s"); }, ok},
    {"64 bytes inside spaces",
     [] { return withSession(pointer("click"), "  " + std::string(64, 'a') + "  "); }, ok,
     [](const inputEvent& e) { EXPECT_EQ(e.Session, "  " + std::string(64, 'a') + "  "); }},
    {"64 bytes inside U+3000",
     [] { return withSession(pointer("click"), ideographic + std::string(64, 'a') + ideographic); },
     ok},
    {"65 bytes", [] { return withSession(pointer("click"), std::string(65, 'a')); },
     sessionRequired},
    {"21 three-byte characters (63 bytes)",
     [] { return withSession(pointer("click"), repeat(threeByte, 21)); }, ok},
    {"22 three-byte characters (66 bytes)",
     [] { return withSession(pointer("click"), repeat(threeByte, 22)); }, sessionRequired},
    {"inner white space counts",
     [] { return withSession(pointer("click"), "a" + std::string(62, ' ') + "b"); }, ok},
    {"inner white space counts, 65",
     [] { return withSession(pointer("click"), "a" + std::string(63, ' ') + "b"); },
     sessionRequired},
    {"session rule comes first",
     [] {
       inputEvent e;
       e.Type = "bogus";
       return e;
     },
     sessionRequired},
    // Type: compared byte for byte.
    {"empty type", [] { return pointer(""); }, invalidType},
    {"Click", [] { return pointer("Click"); }, invalidType},
    {"CLICK", [] { return pointer("CLICK"); }, invalidType},
    {"click with a space", [] { return pointer("click "); }, invalidType},
    {"click with NUL", [] { return pointer("click\0"s); }, invalidType},
    {"scroll", [] { return pointer("scroll"); }, invalidType},
    {"move", [] { return pointer("move"); }, ok},
    {"down", [] { return pointer("down"); }, ok},
    {"up", [] { return pointer("up"); }, ok},
    {"dblclick", [] { return pointer("dblclick"); }, ok},
    {"wheel", [] { return pointer("wheel"); }, ok},
    // X and Y: 0..1 inclusive, present, not NaN.
    {"x absent",
     [] {
       auto e = pointer("click");
       e.X.reset();
       return e;
     },
     invalidCoordinates},
    {"y absent",
     [] {
       auto e = pointer("move");
       e.Y.reset();
       return e;
     },
     invalidCoordinates},
    {"x 0 and y 1",
     [] {
       auto e = pointer("click");
       e.X = 0.0;
       e.Y = 1.0;
       return e;
     },
     ok},
    {"negative zero",
     [] {
       auto e = pointer("click");
       e.X = -0.0;
       e.Y = -0.0;
       return e;
     },
     ok, [](const inputEvent& e) { EXPECT_TRUE(std::signbit(*e.X)); }},
    {"x 1.0000001",
     [] {
       auto e = pointer("click");
       e.X = 1.0000001;
       return e;
     },
     invalidCoordinates},
    {"y just above 1",
     [] {
       auto e = pointer("click");
       e.Y = std::nextafter(1.0, 2.0);
       return e;
     },
     invalidCoordinates},
    {"x just below 0",
     [] {
       auto e = pointer("click");
       e.X = -std::numeric_limits<double>::denorm_min();
       return e;
     },
     invalidCoordinates},
    {"x NaN",
     [] {
       auto e = pointer("click");
       e.X = nan;
       return e;
     },
     invalidCoordinates},
    {"y infinite",
     [] {
       auto e = pointer("click");
       e.Y = inf;
       return e;
     },
     invalidCoordinates},
    {"coordinates come before the button",
     [] {
       auto e = pointer("click");
       e.X.reset();
       e.Button = "back";
       return e;
     },
     invalidCoordinates, [](const inputEvent& e) { EXPECT_EQ(e.Button, "back"); }},
    // Button: "left" when empty, for all six pointer types.
    {"default button", [] { return pointer("click"); }, ok,
     [](const inputEvent& e) { EXPECT_EQ(e.Button, "left"); }},
    {"move gets the default button", [] { return pointer("move"); }, ok,
     [](const inputEvent& e) { EXPECT_EQ(e.Button, "left"); }},
    {"wheel gets the default button", [] { return pointer("wheel"); }, ok,
     [](const inputEvent& e) { EXPECT_EQ(e.Button, "left"); }},
    {"right",
     [] {
       auto e = pointer("down");
       e.Button = "right";
       return e;
     },
     ok, [](const inputEvent& e) { EXPECT_EQ(e.Button, "right"); }},
    {"middle",
     [] {
       auto e = pointer("up");
       e.Button = "middle";
       return e;
     },
     ok},
    {"Left on move",
     [] {
       auto e = pointer("move");
       e.Button = "Left";
       return e;
     },
     invalidButton},
    {"back on wheel",
     [] {
       auto e = pointer("wheel");
       e.Button = "back";
       return e;
     },
     invalidButton},
    {"left with a space",
     [] {
       auto e = pointer("click");
       e.Button = " left";
       return e;
     },
     invalidButton},
    {"button comes before the wheel amount",
     [] {
       auto e = pointer("wheel");
       e.Button = "x";
       e.DeltaY = nan;
       return e;
     },
     invalidButton},
    // DeltaY: the wheel amount, finite, clamped to -10000..10000 for all pointer types.
    {"deltaY NaN",
     [] {
       auto e = pointer("wheel");
       e.DeltaY = nan;
       return e;
     },
     invalidDelta,
     [](const inputEvent& e) { EXPECT_EQ(e.Button, "left"); }},  // stored before the test
    {"deltaY infinite",
     [] {
       auto e = pointer("wheel");
       e.DeltaY = inf;
       return e;
     },
     invalidDelta},
    {"deltaY minus infinity",
     [] {
       auto e = pointer("click");
       e.DeltaY = -inf;
       return e;
     },
     invalidDelta},
    {"deltaY 1e5",
     [] {
       auto e = pointer("wheel");
       e.DeltaY = 1e5;
       return e;
     },
     ok, [](const inputEvent& e) { EXPECT_EQ(e.DeltaY, 10000); }},
    {"deltaY -1e308",
     [] {
       auto e = pointer("wheel");
       e.DeltaY = -1e308;
       return e;
     },
     ok, [](const inputEvent& e) { EXPECT_EQ(e.DeltaY, -10000); }},
    {"deltaY 10000",
     [] {
       auto e = pointer("wheel");
       e.DeltaY = 10000;
       return e;
     },
     ok, [](const inputEvent& e) { EXPECT_EQ(e.DeltaY, 10000); }},
    {"deltaY just above 10000",
     [] {
       auto e = pointer("wheel");
       e.DeltaY = std::nextafter(10000.0, 20000.0);
       return e;
     },
     ok, [](const inputEvent& e) { EXPECT_EQ(e.DeltaY, 10000); }},
    {"deltaY -9999.5",
     [] {
       auto e = pointer("wheel");
       e.DeltaY = -9999.5;
       return e;
     },
     ok, [](const inputEvent& e) { EXPECT_EQ(e.DeltaY, -9999.5); }},
    {"deltaY clamped on a click too",
     [] {
       auto e = pointer("click");
       e.DeltaY = 123456;
       return e;
     },
     ok, [](const inputEvent& e) { EXPECT_EQ(e.DeltaY, 10000); }},
    {"pointer events leave key and text alone",
     [] {
       auto e = pointer("click");
       e.Key = "  ";
       e.Text = std::string(2000, 'a');
       return e;
     },
     ok,
     [](const inputEvent& e) {
       EXPECT_EQ(e.Key, "  ");
       EXPECT_EQ(e.Text.size(), 2000u);
     }},
    // Key: not blank, at most 64 bytes as received.
    {"ctrl+a", [] { return keyEvent("ctrl+a"); }, ok},
    {"two main keys pass validation", [] { return keyEvent("a+b"); }, ok},
    {"empty key", [] { return keyEvent(""); }, keyRequired},
    {"blank key", [] { return keyEvent("   "); }, keyRequired},
    {"single space key", [] { return keyEvent(" "); }, keyRequired},
    {"key of Unicode white space", [] { return keyEvent(ideographic + "\xC2\xA0\t"); },
     keyRequired},
    {"key of a zero-width space", [] { return keyEvent(zeroWidth); }, ok},
    {"64 bytes", [] { return keyEvent(std::string(64, 'a')); }, ok},
    {"65 bytes", [] { return keyEvent(std::string(65, 'a')); }, keyRequired},
    {"one character in 70 bytes of white space",
     [] { return keyEvent(std::string(35, ' ') + "a" + std::string(35, ' ')); }, keyRequired},
    {"one character in 63 bytes of white space",
     [] { return keyEvent(std::string(31, ' ') + "a" + std::string(32, ' ')); }, ok,
     [](const inputEvent& e) { EXPECT_EQ(e.Key.size(), 64u); }},  // not trimmed
    {"key events leave pointer fields alone",
     [] {
       auto e = keyEvent("Enter");
       e.Button = "bogus";
       e.DeltaY = nan;
       e.X = 7.0;
       return e;
     },
     ok,
     [](const inputEvent& e) {
       EXPECT_EQ(e.Button, "bogus");
       EXPECT_TRUE(std::isnan(e.DeltaY));
       EXPECT_EQ(*e.X, 7.0);
       EXPECT_FALSE(e.Y.has_value());
     }},
    // Text: not empty, at most 1000 code points.
    {"one space", [] { return textEvent(" "); }, ok},
    {"empty text", [] { return textEvent(""); }, invalidText},
    {"1000 ASCII letters", [] { return textEvent(std::string(1000, 'a')); }, ok},
    {"1001 ASCII letters", [] { return textEvent(std::string(1001, 'a')); }, invalidText},
    {"1000 white space characters", [] { return textEvent(std::string(1000, '\n')); }, ok},
    {"1000 astral characters (4000 bytes)", [] { return textEvent(repeat(astral, 1000)); }, ok},
    {"1001 astral characters", [] { return textEvent(repeat(astral, 1001)); }, invalidText},
    {"1000 three-byte characters", [] { return textEvent(repeat(threeByte, 1000)); }, ok},
    {"1001 three-byte characters", [] { return textEvent(repeat(threeByte, 1001)); }, invalidText},
    {"text events leave pointer fields alone",
     [] {
       auto e = textEvent("hi");
       e.DeltaY = 1e9;
       return e;
     },
     ok,
     [](const inputEvent& e) {
       EXPECT_EQ(e.DeltaY, 1e9);
       EXPECT_TRUE(e.Button.empty());
     }},
};

TEST(eventValidateTest, rules) {
  for (const validateCase& c : validateCases) {
    SCOPED_TRACE(c.what);
    inputEvent e = c.make();
    const std::error_code got = validateEvent(e);
    EXPECT_EQ(got, c.want) << got.message() << " vs " << c.want.message();
    if (c.check) {
      c.check(e);
    }
  }
}

TEST(eventValidateTest, failuresCarryTheWireCode) {
  const std::pair<std::function<inputEvent()>, const char*> cases[] = {
      {[] { return withSession(pointer("click"), ""); }, "session_required"},
      {[] { return pointer("x"); }, "invalid_type"},
      {[] {
         auto e = pointer("click");
         e.X.reset();
         return e;
       },
       "invalid_coordinates"},
      {[] {
         auto e = pointer("click");
         e.Button = "b";
         return e;
       },
       "invalid_button"},
      {[] {
         auto e = pointer("click");
         e.DeltaY = nan;
         return e;
       },
       "invalid_delta"},
      {[] { return keyEvent(""); }, "key_required"},
      {[] { return textEvent(""); }, "invalid_text"},
  };
  for (const auto& [make, code] : cases) {
    inputEvent e = make();
    const std::error_code err = validateEvent(e);
    EXPECT_EQ(&err.category(), &validationCategory());
    EXPECT_EQ(err.message(), code);
  }
}

// The record as the endpoint gets it: decoded, then validated.
TEST(eventValidateTest, decodedBodies) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"type":"click","x":0.5,"y":0.5,"session":"abc"})", ""},
      {"null", "session_required"},
      {R"({"type":"click","x":0.5,"y":0.5})", "session_required"},
      {R"({"type":"Click","x":0.5,"y":0.5,"session":"abc"})", "invalid_type"},
      {R"({"Type":"click","x":0.5,"y":0.5,"session":"abc"})", ""},
      {R"({"type":"click","x":null,"y":0.5,"session":"abc"})", "invalid_coordinates"},
      {R"({"type":"click","x":0.5,"session":"abc"})", "invalid_coordinates"},
      {R"({"type":"move","x":0,"y":1,"button":"Left","session":"abc"})", "invalid_button"},
      {R"({"type":"wheel","x":0,"y":1,"deltaY":1e5,"session":"abc"})", ""},
      {R"({"type":"key","key":"ctrl+a","session":"abc","foo":1})", ""},
      {R"({"type":"text","text":"","session":"abc"})", "invalid_text"},
  };
  for (const auto& [body, code] : cases) {
    inputEvent e;
    ASSERT_TRUE(decodeEvent(body, e)) << body;
    const std::error_code err = validateEvent(e);
    EXPECT_EQ(err ? err.message() : "", code) << body;
  }
}

}  // namespace
