// The 40-byte INPUT records, byte for byte, and the coordinate and error conversions.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <system_error>

#include "fake_user32.h"
#include "windows/records.h"
#include "windows/send_inputs.h"

namespace {

using bytes40 = std::array<std::uint8_t, 40>;

TEST(windowsRecords, layoutIsTheSixtyFourBitInput) {
  EXPECT_EQ(sizeof(inputRecord), 40u);
  EXPECT_EQ(alignof(inputRecord), 8u);
  EXPECT_EQ(inputRecordSize, 40);
  EXPECT_EQ(inputMouse, 0u);
  EXPECT_EQ(inputKeyboard, 1u);
  EXPECT_EQ((std::array<std::size_t, 7>{mouseOffset::type, mouseOffset::dx, mouseOffset::dy,
                                        mouseOffset::mouseData, mouseOffset::dwFlags,
                                        mouseOffset::time, mouseOffset::dwExtraInfo}),
            (std::array<std::size_t, 7>{0, 8, 12, 16, 20, 24, 32}));
  EXPECT_EQ(
      (std::array<std::size_t, 6>{keyOffset::type, keyOffset::wVk, keyOffset::wScan,
                                  keyOffset::dwFlags, keyOffset::time, keyOffset::dwExtraInfo}),
      (std::array<std::size_t, 6>{0, 8, 10, 12, 16, 24}));
}

struct flagCase {
  const char* name;
  std::uint32_t value;
  std::uint32_t published;
};

TEST(windowsRecords, flagsHaveThePublishedValues) {
  const flagCase cases[] = {
      {"MOUSEEVENTF_MOVE", mouseeventfMove, 0x0001},
      {"MOUSEEVENTF_LEFTDOWN", mouseeventfLeftDown, 0x0002},
      {"MOUSEEVENTF_LEFTUP", mouseeventfLeftUp, 0x0004},
      {"MOUSEEVENTF_RIGHTDOWN", mouseeventfRightDown, 0x0008},
      {"MOUSEEVENTF_RIGHTUP", mouseeventfRightUp, 0x0010},
      {"MOUSEEVENTF_MIDDLEDOWN", mouseeventfMiddleDown, 0x0020},
      {"MOUSEEVENTF_MIDDLEUP", mouseeventfMiddleUp, 0x0040},
      {"MOUSEEVENTF_WHEEL", mouseeventfWheel, 0x0800},
      {"MOUSEEVENTF_ABSOLUTE", mouseeventfAbsolute, 0x8000},
      {"KEYEVENTF_EXTENDEDKEY", keyeventfExtendedKey, 0x0001},
      {"KEYEVENTF_KEYUP", keyeventfKeyUp, 0x0002},
      {"KEYEVENTF_UNICODE", keyeventfUnicode, 0x0004},
      {"VK_RETURN", vkReturn, 0x0D},
  };
  for (const flagCase& c : cases) {
    EXPECT_EQ(c.value, c.published) << c.name;
  }
}

struct absCase {
  double v;
  std::int32_t expected;
};

TEST(windowsRecords, absCoordClampsScalesAndTruncates) {
  const absCase cases[] = {
      {-0.1, 0},
      {-0.0, 0},
      {-std::numeric_limits<double>::infinity(), 0},
      {0, 0},
      {0.00001, 0},        // 0.65535
      {0.25, 16383},       // 16383.75
      {0.5, 32767},        // 32767.5, not 32768
      {0.75, 49151},       // 49151.25
      {0.9999999, 65534},  // 65534.99...
      {1, 65535},
      {1.5, 65535},
      {std::numeric_limits<double>::infinity(), 65535},
      {std::nan(""), 0},  // not reachable after validation; stays defined
  };
  for (const absCase& c : cases) {
    EXPECT_EQ(absCoord(c.v), c.expected) << "v = " << c.v;
  }
}

struct truncateCase {
  double v;
  std::int32_t expected;
};

TEST(windowsRecords, truncateToInt32GoesTowardZeroAndSaturates) {
  const truncateCase cases[] = {
      {0.9, 0},
      {-0.9, 0},
      {-63.6, -63},
      {63.6, 63},
      {-12000.0, -12000},
      {2147483647.5, 2147483647},
      {1e12, 2147483647},
      {-2147483648.0, -2147483647 - 1},
      {-1e12, -2147483647 - 1},
      {std::nan(""), 0},
  };
  for (const truncateCase& c : cases) {
    EXPECT_EQ(truncateToInt32(c.v), c.expected) << "v = " << c.v;
  }
}

struct recordCase {
  const char* what;
  inputRecord record;
  bytes40 expected;
};

TEST(windowsRecords, recordsAreExactBytes) {
  const recordCase cases[] = {
      {"mouseInput(0.5, 0.25, WHEEL|MOVE, -120)",
       mouseInput(0.5, 0.25, mouseeventfWheel | mouseeventfMove, 0xFFFFFF88),
       {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,    // type INPUT_MOUSE, gap
        0xFF, 0x7F, 0x00, 0x00, 0xFF, 0x3F, 0x00, 0x00,    // dx 32767, dy 16383
        0x88, 0xFF, 0xFF, 0xFF, 0x01, 0x88, 0x00, 0x00,    // mouseData -120, dwFlags 0x8801
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,    // time, gap
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},  // dwExtraInfo
      {"mouseInput(1, 0.75, 0, 0)",
       mouseInput(1, 0.75, 0, 0),
       {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,    // type, gap
        0xFF, 0xFF, 0x00, 0x00, 0xFF, 0xBF, 0x00, 0x00,    // dx 65535, dy 49151
        0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00,    // dwFlags ABSOLUTE alone
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,    // time, gap
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},  // dwExtraInfo
      {"mouseInput(-1, 2, ABSOLUTE|LEFTDOWN|MOVE, 0)",
       mouseInput(-1, 2, mouseeventfAbsolute | mouseeventfLeftDown | mouseeventfMove, 0),
       {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,    // type, gap
        0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00,    // dx, dy clamped: 0, 65535
        0x00, 0x00, 0x00, 0x00, 0x03, 0x80, 0x00, 0x00,    // ABSOLUTE once: 0x8003
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,    // time, gap
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},  // dwExtraInfo
      {"mouseInputInPlace(MIDDLEUP): no coordinates, no ABSOLUTE",
       mouseInputInPlace(mouseeventfMiddleUp),
       {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,    // type, gap
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,    // dx, dy 0
        0x00, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00,    // dwFlags 0x0040 as given
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,    // time, gap
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},  // dwExtraInfo
      {"keyInput(VK_LEFT, 0, EXTENDEDKEY|KEYUP)",
       keyInput(0x25, 0, 0x3),
       {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,    // type INPUT_KEYBOARD, gap
        0x25, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00,    // wVk, wScan, dwFlags
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,    // time, gap
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,    // dwExtraInfo
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},  // rest of the union
      {"keyInput(0, 0xD83D, UNICODE|KEYUP)",
       keyInput(0, 0xD83D, 0x6),
       {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,    // type, gap
        0x00, 0x00, 0x3D, 0xD8, 0x06, 0x00, 0x00, 0x00,    // wScan high surrogate
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,    // time, gap
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,    // dwExtraInfo
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},  // rest of the union
      {"keyInput(0xFFFF, 0xFFFF, 0xFFFFFFFF): nothing spills past dwFlags",
       keyInput(0xFFFF, 0xFFFF, 0xFFFFFFFF),
       {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,    // type, gap
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,    // wVk, wScan, dwFlags
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,    // time, gap
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,    // dwExtraInfo
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},  // rest of the union
  };
  for (const recordCase& c : cases) {
    EXPECT_EQ(c.record.bytes, c.expected) << c.what;
  }
}

TEST(windowsRecords, decodersReadWhatTheBuildersWrite) {
  EXPECT_EQ(decodeMouse(mouseInput(0.25, 0.5, mouseeventfWheel, 0xFFFFD120)),
            (mouseFields{0, 16383, 32767, 0xFFFFD120, 0x8800, true}));
  EXPECT_EQ(decodeKey(keyInput(0x5B, 0, 0x1)), (keyFields{1, 0x5B, 0, 0x1, true}));
  // The decoders notice a stray byte outside the named fields.
  inputRecord stray = keyInput(0x41, 0, 0);
  stray.bytes[39] = 1;
  EXPECT_FALSE(decodeKey(stray).otherBytesZero);
  stray = mouseInput(0, 0, 0, 0);
  stray.bytes[24] = 1;  // time
  EXPECT_FALSE(decodeMouse(stray).otherBytesZero);
}

TEST(windowsRecords, readKeyInputReadsWhatKeyInputWrites) {
  const inputRecord records[] = {keyInput(0x25, 0, 0x3), keyInput(0, 0xD83D, 0x6),
                                 keyInput(0xFFFF, 0xFFFF, 0xFFFFFFFF)};
  for (const inputRecord& r : records) {
    const keyInputFields f = readKeyInput(r);
    EXPECT_EQ(keyFields({f.type, f.vk, f.scan, f.flags, true}), decodeKey(r));
  }
  EXPECT_EQ(readKeyInput(mouseInput(0.5, 0.5, mouseeventfMove, 0)).type, inputMouse);
}

TEST(windowsRecords, windowsErrorIsTheSystemCategory) {
  EXPECT_EQ(windowsError(87), std::error_code(87, std::system_category()));
  EXPECT_EQ(windowsError(errorAccessDenied), std::error_code(5, std::system_category()));
  EXPECT_TRUE(windowsError(1450));
}

}  // namespace
