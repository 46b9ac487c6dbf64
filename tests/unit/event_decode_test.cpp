// decodeEvent: accepted bodies with the record they give, and refused bodies.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "input/event.h"

namespace {

using namespace std::string_literals;

// Doubles are compared bit for bit, so negative zero is told from zero.
bool sameDouble(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

bool sameOptional(const std::optional<double>& a, const std::optional<double>& b) {
  return a.has_value() == b.has_value() && (!a || sameDouble(*a, *b));
}

std::string show(const std::optional<double>& v) {
  return v ? testing::PrintToString(*v) + (std::signbit(*v) && *v == 0 ? " (-0)" : "") : "absent";
}

void expectRecord(const inputEvent& got, const inputEvent& want, const std::string& body) {
  SCOPED_TRACE(testing::PrintToString(body));
  EXPECT_EQ(got.Type, want.Type);
  EXPECT_TRUE(sameOptional(got.X, want.X)) << show(got.X) << " vs " << show(want.X);
  EXPECT_TRUE(sameOptional(got.Y, want.Y)) << show(got.Y) << " vs " << show(want.Y);
  EXPECT_EQ(got.Button, want.Button);
  EXPECT_TRUE(sameDouble(got.DeltaY, want.DeltaY)) << got.DeltaY << " vs " << want.DeltaY;
  EXPECT_EQ(got.Key, want.Key);
  EXPECT_EQ(got.Text, want.Text);
  EXPECT_EQ(got.Session, want.Session);
}

struct acceptedCase {
  std::string body;
  std::function<void(inputEvent&)> expect;  // fills the expected record from an empty one
};

const std::string ufffd = "\xEF\xBF\xBD";

const acceptedCase acceptedCases[] = {
    // The typical bodies.
    {R"({"type":"click","x":0.5,"y":0.5,"session":"s1"})",
     [](inputEvent& e) {
       e.Type = "click";
       e.X = 0.5;
       e.Y = 0.5;
       e.Session = "s1";
     }},
    {R"({"type":"wheel","x":0,"y":1,"button":"middle","deltaY":-120,"session":"s"})",
     [](inputEvent& e) {
       e.Type = "wheel";
       e.X = 0.0;
       e.Y = 1.0;
       e.Button = "middle";
       e.DeltaY = -120;
       e.Session = "s";
     }},
    {R"({"type":"key","key":"ctrl+c","text":"t","session":"s"})",
     [](inputEvent& e) {
       e.Type = "key";
       e.Key = "ctrl+c";
       e.Text = "t";
       e.Session = "s";
     }},
    // The top value: an object, or null, which leaves the record empty.
    {"{}", [](inputEvent&) {}},
    {"null", [](inputEvent&) {}},
    {" \t\r\n{ \t\r\n} ", [](inputEvent&) {}},
    {" \t\r\nnull", [](inputEvent&) {}},
    // Only the first value is read; what follows is never looked at.
    {"nullx", [](inputEvent&) {}},
    {"null{", [](inputEvent&) {}},
    {R"({"type":"a"}{"type":"b"})", [](inputEvent& e) { e.Type = "a"; }},
    {R"({"type":"a"}])", [](inputEvent& e) { e.Type = "a"; }},
    {"{\"type\":\"a\"}\xFF\x00garbage"s, [](inputEvent& e) { e.Type = "a"; }},
    {R"({"type":"a"},)", [](inputEvent& e) { e.Type = "a"; }},
    // White space between all tokens, JSON's four kinds.
    {" {\n\t\"type\"\r : \"a\" ,\n\"x\" :\t1 } ",
     [](inputEvent& e) {
       e.Type = "a";
       e.X = 1.0;
     }},
    // Names: exact, then without regard to case under simple case folding.
    {R"({"Type":"a"})", [](inputEvent& e) { e.Type = "a"; }},
    {R"({"TYPE":"a"})", [](inputEvent& e) { e.Type = "a"; }},
    {R"({"X":0.25,"Y":0.75})",
     [](inputEvent& e) {
       e.X = 0.25;
       e.Y = 0.75;
     }},
    {R"({"BUTTON":"right"})", [](inputEvent& e) { e.Button = "right"; }},
    {R"({"deltay":3})", [](inputEvent& e) { e.DeltaY = 3; }},
    {R"({"DELTAY":3})", [](inputEvent& e) { e.DeltaY = 3; }},
    {R"({"DeltaY":3})", [](inputEvent& e) { e.DeltaY = 3; }},
    {R"({"KEY":"a","TeXt":"b","SESSION":"c"})",
     [](inputEvent& e) {
       e.Key = "a";
       e.Text = "b";
       e.Session = "c";
     }},
    {"{\"\xE2\x84\xAA"
     "ey\":\"k\"}",
     [](inputEvent& e) { e.Key = "k"; }},  // KELVIN SIGN
    {R"({"\u212Aey":"k"})", [](inputEvent& e) { e.Key = "k"; }},
    {"{\"\xC5\xBF"
     "e\xC5\xBF\xC5\xBF"
     "ion\":\"s\"}",
     [](inputEvent& e) { e.Session = "s"; }},
    {R"({"\u017Fe\u017F\u017Fion":"s"})", [](inputEvent& e) { e.Session = "s"; }},
    {R"({"\u0074\u0079\u0070\u0065":"esc"})", [](inputEvent& e) { e.Type = "esc"; }},
    {R"({"\u0054YPE":"esc"})", [](inputEvent& e) { e.Type = "esc"; }},
    // Names that match none of the eight keys are skipped.
    {"{\"\xC4\xB0\":\"x\",\"t\xC4\xB0me\":1}", [](inputEvent&) {}},  // U+0130 does not fold
    {R"({"type ":"a"," type":"b","typ":"c","types":"d","ty\u0000pe":"e"})", [](inputEvent&) {}},
    {R"({"sessionsessionsessionsession":"a","session_id":"b"})", [](inputEvent&) {}},
    {R"({"\uFF34ype":"fullwidth"})", [](inputEvent&) {}},
    {R"({"t\ud800ype":"a","":"b"})", [](inputEvent&) {}},
    // Repeated members apply in order; null clears "x"/"y" and leaves the rest alone.
    {R"({"type":"a","type":"b"})", [](inputEvent& e) { e.Type = "b"; }},
    {R"({"type":"a","TYPE":"b","Type":"c"})", [](inputEvent& e) { e.Type = "c"; }},
    {R"({"type":"long enough to leave the small buffer","type":"b"})",
     [](inputEvent& e) { e.Type = "b"; }},
    {R"({"type":"a","type":null})", [](inputEvent& e) { e.Type = "a"; }},
    {R"({"type":null})", [](inputEvent&) {}},
    {R"({"x":0.5,"x":null})", [](inputEvent&) {}},
    {R"({"x":null,"x":0.25})", [](inputEvent& e) { e.X = 0.25; }},
    {R"({"y":0.5,"Y":null,"x":0.1})", [](inputEvent& e) { e.X = 0.1; }},
    {R"({"deltaY":5,"deltaY":null})", [](inputEvent& e) { e.DeltaY = 5; }},
    {R"({"deltaY":null})", [](inputEvent&) {}},
    {R"({"button":"left","button":null,"key":null,"text":null,"session":null})",
     [](inputEvent& e) { e.Button = "left"; }},
    // Numbers: the nearest double; underflow gives zero or a subnormal, not an error.
    {R"({"x":0,"y":-0})",
     [](inputEvent& e) {
       e.X = 0.0;
       e.Y = -0.0;
     }},
    {R"({"x":-0.0,"y":-0e5})",
     [](inputEvent& e) {
       e.X = -0.0;
       e.Y = -0.0;
     }},
    {R"({"x":1e-400,"y":-1e-400})",
     [](inputEvent& e) {
       e.X = 0.0;
       e.Y = -0.0;
     }},
    {R"({"x":0.000001e-400,"y":-123456e-999999999999})",
     [](inputEvent& e) {
       e.X = 0.0;
       e.Y = -0.0;
     }},
    {R"({"x":0e99999999999999999999})", [](inputEvent& e) { e.X = 0.0; }},
    {R"({"deltaY":5e-324})",
     [](inputEvent& e) { e.DeltaY = std::numeric_limits<double>::denorm_min(); }},
    {R"({"deltaY":3e-324})",  // above half the smallest subnormal
     [](inputEvent& e) { e.DeltaY = std::numeric_limits<double>::denorm_min(); }},
    {R"({"deltaY":2.4703282292062327e-324})", [](inputEvent& e) { e.DeltaY = 0.0; }},
    {R"({"deltaY":2.4703282292062328e-324})",
     [](inputEvent& e) { e.DeltaY = std::numeric_limits<double>::denorm_min(); }},
    {R"({"deltaY":2.2250738585072011e-308})",  // a case some decoders round wrongly
     [](inputEvent& e) { e.DeltaY = 2.225073858507200889e-308; }},
    {R"({"deltaY":2.2250738585072014e-308})",
     [](inputEvent& e) { e.DeltaY = std::numeric_limits<double>::min(); }},
    {R"({"deltaY":1.7976931348623157e308})",
     [](inputEvent& e) { e.DeltaY = std::numeric_limits<double>::max(); }},
    {R"({"deltaY":1.7976931348623158e308})",  // still rounds down to the largest double
     [](inputEvent& e) { e.DeltaY = std::numeric_limits<double>::max(); }},
    {R"({"deltaY":-1e308})", [](inputEvent& e) { e.DeltaY = -1e308; }},
    {R"({"deltaY":0.1,"x":1E+2,"y":1e-2})",
     [](inputEvent& e) {
       e.DeltaY = 0.1;
       e.X = 100.0;
       e.Y = 0.01;
     }},
    {R"({"deltaY":100000000000000000000000000000000000000000000000000000000001})",
     [](inputEvent& e) { e.DeltaY = 1e59; }},
    {R"({"x":0.50000000000000000000000000000000000000000000000000000000000001})",
     [](inputEvent& e) { e.X = 0.5; }},
    {R"({"x":1.0000001})", [](inputEvent& e) { e.X = 1.0000001; }},
    // Strings: escapes decoded; invalid UTF-8 and lone escaped surrogates become U+FFFD.
    {R"({"text":"\"\\\/\b\f\n\r\t"})", [](inputEvent& e) { e.Text = "\"\\/\b\f\n\r\t"; }},
    {R"({"text":"\u0041\u00e9\u00E9\u20AC\uFFFD"})",
     [](inputEvent& e) { e.Text = "A\xC3\xA9\xC3\xA9\xE2\x82\xAC\xEF\xBF\xBD"; }},
    {R"({"text":"\u0000"})", [](inputEvent& e) { e.Text = "\0"s; }},
    {R"({"text":"\uD83D\uDE00"})", [](inputEvent& e) { e.Text = "\xF0\x9F\x98\x80"; }},
    {R"({"text":"\ud83d\ude00"})", [](inputEvent& e) { e.Text = "\xF0\x9F\x98\x80"; }},
    {R"({"text":"\uDBFF\uDFFF"})", [](inputEvent& e) { e.Text = "\xF4\x8F\xBF\xBF"; }},
    {R"({"text":"\uD83D"})", [](inputEvent& e) { e.Text = ufffd; }},
    {R"({"text":"\uDE00"})", [](inputEvent& e) { e.Text = ufffd; }},
    {R"({"text":"\uD83Dx"})", [](inputEvent& e) { e.Text = ufffd + "x"; }},
    {R"({"text":"\uD83D\u0041"})", [](inputEvent& e) { e.Text = ufffd + "A"; }},
    {R"({"text":"\uD83D\n"})", [](inputEvent& e) { e.Text = ufffd + "\n"; }},
    {R"({"text":"\uDE00\uD83D"})", [](inputEvent& e) { e.Text = ufffd + ufffd; }},
    {R"({"text":"\uDE00\uDE00"})", [](inputEvent& e) { e.Text = ufffd + ufffd; }},
    {R"({"text":"\uD800\uDBFF"})", [](inputEvent& e) { e.Text = ufffd + ufffd; }},
    {R"({"text":"\uDBFF\uDC00"})", [](inputEvent& e) { e.Text = "\xF4\x8F\xB0\x80"; }},
    {R"({"text":"\uD800\uE000"})", [](inputEvent& e) { e.Text = ufffd + "\xEE\x80\x80"; }},
    {R"({"text":"\uD7FF\uDC00"})", [](inputEvent& e) { e.Text = "\xED\x9F\xBF" + ufffd; }},
    {R"({"text":"\uD83D\uD83D\uDE00"})",
     [](inputEvent& e) { e.Text = ufffd + "\xF0\x9F\x98\x80"; }},
    {R"({"text":"\uD83D\\uDE00"})", [](inputEvent& e) { e.Text = ufffd + "\\uDE00"; }},
    {"{\"text\":\"\xFF\"}", [](inputEvent& e) { e.Text = ufffd; }},
    {"{\"text\":\"a\xC3\x28z\"}", [](inputEvent& e) { e.Text = "a" + ufffd + "(z"; }},
    {"{\"text\":\"\xE2\x82\"}", [](inputEvent& e) { e.Text = ufffd + ufffd; }},
    {"{\"text\":\"\xC0\xAF\"}", [](inputEvent& e) { e.Text = ufffd + ufffd; }},
    {"{\"text\":\"\xED\xA0\x80\"}", [](inputEvent& e) { e.Text = ufffd + ufffd + ufffd; }},
    {"{\"text\":\"\xF4\x90\x80\x80\"}",
     [](inputEvent& e) { e.Text = ufffd + ufffd + ufffd + ufffd; }},
    {"{\"text\":\"\xF0\x9F\x98\x80\xEF\xBF\xBD\xC3\xA9\x7F\"}",  // valid UTF-8 and DEL kept
     [](inputEvent& e) { e.Text = "\xF0\x9F\x98\x80\xEF\xBF\xBD\xC3\xA9\x7F"; }},
    {"{\"text\":\"\xC3\"}", [](inputEvent& e) { e.Text = ufffd; }},  // lead byte before '"'
    {"{\"session\":\"\xE3\x80\x80s\xE3\x80\x80\"}",
     [](inputEvent& e) { e.Session = "\xE3\x80\x80s\xE3\x80\x80"; }},  // kept as received
    // Unknown members: any well-formed value, not converted.
    {R"({"foo":1,"type":"a"})", [](inputEvent& e) { e.Type = "a"; }},
    {R"({"foo":1e400,"bar":-1e-400,"baz":123456789012345678901234567890})", [](inputEvent&) {}},
    {R"({"foo":"\uD800","bar":"\u0000"})", [](inputEvent&) {}},
    {"{\"foo\":\"\xFF\xFE\"}", [](inputEvent&) {}},
    {R"({"foo":[],"bar":{},"baz":[[]],"qux":{"a":{}}})", [](inputEvent&) {}},
    {R"({"foo":[1,-2.5e3,"s",true,false,null,{"a":[{"b":null}]}],"type":"t"})",
     [](inputEvent& e) { e.Type = "t"; }},
    {R"({"foo" : [ 1 , { "a" : [ ] , "b" : { } } ] , "x" : 0.5 })",
     [](inputEvent& e) { e.X = 0.5; }},
    {R"({"foo":{"type":"inner"},"type":"outer"})", [](inputEvent& e) { e.Type = "outer"; }},
    {R"({"foo":true,"bar":false,"baz":null})", [](inputEvent&) {}},
};

TEST(eventDecodeTest, acceptedBodies) {
  for (const acceptedCase& c : acceptedCases) {
    inputEvent got, want;
    c.expect(want);
    EXPECT_TRUE(decodeEvent(c.body, got)) << testing::PrintToString(c.body);
    expectRecord(got, want, c.body);
  }
}

const std::string refusedBodies[] = {
    // Not an object or null at the top, or no value at all.
    "",
    " ",
    " \t\r\n",
    "\v{}",
    "\f{}",
    "\xC2\xA0{}",
    "\xEF\xBB\xBF{}",
    "[]",
    "[{}]",
    "\"s\"",
    "1",
    "-1",
    "0",
    "true",
    "false",
    "nul",
    "nu",
    "n",
    "Null",
    "NULL",
    "nil",
    "{]",
    "}",
    // Truncated or malformed objects.
    "{",
    "{ ",
    "{\"",
    "{\"type",
    "{\"type\"",
    "{\"type\" ",
    "{\"type\":",
    "{\"type\": ",
    "{\"type\":\"a",
    "{\"type\":\"a\"",
    "{\"type\":\"a\" ",
    "{\"type\":\"a\",",
    "{\"type\":\"a\",}",
    "{,}",
    "{,\"type\":\"a\"}",
    "{\"type\":\"a\",,\"x\":1}",
    "{\"type\" \"a\"}",
    "{\"type\"::\"a\"}",
    "{\"type\":\"a\" \"x\":1}",
    "{type:\"a\"}",
    "{'type':'a'}",
    "{\"type\":'a'}",
    "{\"type\":\"a\"]",
    "{\"type\":\"a\";\"x\":1}",
    "{1:2}",
    "{null:1}",
    "{\"type\"=\"a\"}",
    "{\"x\":1 x}",
    "{\"x\":1,\"y\"}",
    // A value of the wrong JSON type for one of the eight keys.
    R"({"x":"0.5"})",
    R"({"x":true})",
    R"({"x":false})",
    R"({"x":[]})",
    R"({"x":{}})",
    R"({"y":"1"})",
    R"({"deltaY":"1"})",
    R"({"deltaY":[1]})",
    R"({"deltaY":{"a":1}})",
    R"({"type":1})",
    R"({"type":true})",
    R"({"type":["a"]})",
    R"({"type":{}})",
    R"({"button":0})",
    R"({"key":false})",
    R"({"text":[]})",
    R"({"session":1.5})",
    R"({"TYPE":1})",
    R"({"\u212Aey":1})",
    R"({"type":"a","type":1})",
    R"({"type":"click","x":0.5,"y":0.5,"session":"s","deltaY":"1"})",
    // Numbers outside the JSON grammar or the double range.
    R"({"x":01})",
    R"({"x":00})",
    R"({"x":-01})",
    R"({"x":+1})",
    R"({"x":.5})",
    R"({"x":-.5})",
    R"({"x":1.})",
    R"({"x":1.e5})",
    R"({"x":1e})",
    R"({"x":1e+})",
    R"({"x":1e-})",
    R"({"x":-})",
    R"({"x":--1})",
    R"({"x":- 1})",
    R"({"x":0x10})",
    R"({"x":1_000})",
    R"({"x":NaN})",
    R"({"x":Infinity})",
    R"({"x":-Infinity})",
    R"({"x":inf})",
    R"({"x":1e400})",
    R"({"x":-1e400})",
    R"({"deltaY":1.7976931348623159e308})",
    R"({"deltaY":1e309})",
    R"({"deltaY":123456789e99999999999999999999})",
    R"({"x":1.5.5})",
    R"({"x":1e5e5})",
    R"({"x":0.5f})",
    R"({"foo":01})",
    R"({"foo":.5})",
    R"({"foo":-})",
    // Strings: raw control characters, bad escapes, unterminated.
    "{\"type\":\"a\nb\"}",
    "{\"type\":\"\x01\"}",
    "{\"type\":\"\x1F\"}",
    "{\"type\":\"\t\"}",
    "{\"foo\":\"\x1F\"}",
    "{\"t\x01ype\":\"a\"}",
    R"({"type":"\a"})",
    R"({"type":"\x41"})",
    R"({"type":"\U0041"})",
    R"({"type":"\u12"})",
    R"({"type":"\u12G4"})",
    R"({"type":"\u"})",
    R"({"type":"\uD83D\uZZZZ"})",
    R"({"type":"\)",
    R"({"type":"\"})",
    R"({"type":"abc)",
    R"({"type":"\uD83D\u)",
    R"({"foo":"\q"})",
    R"({"\q":1})",
    // Literals.
    R"({"x":nul})",
    R"({"x":nulll})",
    R"({"x":Null})",
    R"({"type":nil})",
    R"({"foo":tru})",
    R"({"foo":True})",
    R"({"foo":fals})",
    R"({"foo":nan})",
    R"({"foo":undefined})",
    // Unknown members must still be well-formed.
    R"({"foo":[1,]})",
    R"({"foo":[,1]})",
    R"({"foo":[1 2]})",
    R"({"foo":{"a"}})",
    R"({"foo":{"a":}})",
    R"({"foo":{"a":1,}})",
    R"({"foo":{"a" 1}})",
    R"({"foo":{1:1}})",
    R"({"foo":[})",
    R"({"foo":{]})",
    R"({"foo":[[]})",
    R"({"foo":[]]})",
    R"({"foo":{"a":1]})",
    R"({"foo":})",
    R"({"foo":,"type":"a"})",
    R"({"foo":[1})",
    R"({"foo":{"a":1)",
    R"({"foo":[1,2)",
    R"({"foo":"a)",
    R"({"foo")",
    R"({"foo":)",
};

TEST(eventDecodeTest, refusedBodies) {
  for (const std::string& body : refusedBodies) {
    inputEvent e;
    EXPECT_FALSE(decodeEvent(body, e)) << testing::PrintToString(body);
  }
}

TEST(eventDecodeTest, everyPrefixOfAnObjectIsRefused) {
  const std::string body =
      R"({"type":"click","x":0.5,"y":-1.25e-3,"foo":[{"a":null},true,"\u00e9\uD83D\uDE00"],)"
      R"("session":"s\n"})";
  for (std::size_t n = 0; n < body.size(); ++n) {
    inputEvent e;
    EXPECT_FALSE(decodeEvent(body.substr(0, n), e)) << body.substr(0, n);
  }
  inputEvent e;
  EXPECT_TRUE(decodeEvent(body, e));
}

// The endpoint passes at most inputBodyLimit bytes and says whether the body went on.
TEST(eventDecodeTest, valueEndingAtTheLimitIsDecodedAndOneOpenThereFails) {
  const std::string head = R"({"type":"text","session":"s","text":")";
  const std::string tail = R"("})";
  const std::string filler(inputBodyLimit - head.size() - tail.size(), 'a');
  const std::string exact = head + filler + tail;
  ASSERT_EQ(exact.size(), inputBodyLimit);
  inputEvent e;
  EXPECT_TRUE(decodeEvent(exact, e));  // ends at byte 16384; the rest is never read
  EXPECT_EQ(e.Text, filler);

  const std::string longer = head + filler + "a" + tail;  // the object closes at byte 16386
  inputEvent f;
  EXPECT_FALSE(decodeEvent(std::string_view(longer).substr(0, inputBodyLimit), f));

  // A top-level null that ends at the limit is complete too.
  const std::string nullAtEnd = std::string(inputBodyLimit - 4, ' ') + "null";
  inputEvent g;
  EXPECT_TRUE(decodeEvent(nullAtEnd, g));
}

std::string nested(std::size_t depth, char open, char close) {
  return R"({"foo":)" + std::string(depth, open) + std::string(depth, close) + R"(,"type":"a"})";
}

TEST(eventDecodeTest, deepNestingNeitherRecursesNorOverflows) {
  // As deep as 16 KiB allows, in arrays and in objects.
  for (const std::size_t depth : {1u, 100u, 8000u}) {
    inputEvent e;
    EXPECT_TRUE(decodeEvent(nested(depth, '[', ']'), e)) << depth;
    EXPECT_EQ(e.Type, "a");
  }
  std::string objects = R"({"foo":)";
  for (int i = 0; i < 3000; ++i) {
    objects += R"({"a":)";
  }
  objects += "1" + std::string(3000, '}') + R"(,"type":"a"})";
  inputEvent o;
  EXPECT_TRUE(decodeEvent(objects, o));
  EXPECT_EQ(o.Type, "a");

  // The bound, the top object included, is 10000 levels.
  inputEvent e1, e2;
  EXPECT_TRUE(decodeEvent(nested(9999, '[', ']'), e1));
  EXPECT_FALSE(decodeEvent(nested(10000, '[', ']'), e2));

  // Never closed: a whole limit of opening brackets, and far more than the limit.
  for (const std::size_t n : {inputBodyLimit, std::size_t{1} << 20}) {
    inputEvent a, b;
    EXPECT_FALSE(decodeEvent(R"({"foo":)" + std::string(n, '['), a));
    EXPECT_FALSE(decodeEvent(std::string(n, '['), b));
  }
}

TEST(eventDecodeTest, knownMembersTakeNoArraysOrObjectsEvenDeepOnes) {
  inputEvent e;
  EXPECT_FALSE(
      decodeEvent(R"({"text":)" + std::string(5000, '[') + std::string(5000, ']') + "}", e));
}

TEST(eventDecodeTest, firstValueEndFindsWhereReadingCanStop) {
  // Where the end is seen (bytes taken, fed one at a time), or 0 when not within the body.
  const std::pair<std::string_view, std::size_t> cases[] = {
      {R"({"type":"click"})", 16},
      {R"(  {"a":{"b":[1,{"c":"}"}]}} trailing)", 27},
      {R"({"t":"a\"}"} )", 12},
      {R"({"t":"\\"}x)", 10},
      {"null", 4},
      {"nul", 0},
      {" [1]", 2},  // a top array fails at once
      {"\"x\"", 1},
      {"{\"t\":\"a\x01", 8},  // a raw control character in a string fails at once
      {R"({"t":"a)", 0},
      {R"({"t":[[])", 0},
      {"", 0},
      {"   ", 0},
  };
  for (const auto& [body, at] : cases) {
    firstValueEnd byBytes;
    std::size_t seen = 0;
    for (std::size_t i = 0; i < body.size() && seen == 0; ++i) {
      seen = byBytes(body.substr(i, 1)) ? i + 1 : 0;
    }
    EXPECT_EQ(seen, at) << testing::PrintToString(std::string(body));
    firstValueEnd whole;
    EXPECT_EQ(whole(body), at != 0) << testing::PrintToString(std::string(body));
  }
}

}  // namespace
