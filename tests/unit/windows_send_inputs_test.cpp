// sendInputs against the recording user32: one call for all records, and what a short count
// gives.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

#include "fake_user32.h"
#include "windows/records.h"
#include "windows/send_inputs.h"

namespace {

using strings = std::vector<std::string>;
using keys = std::vector<keyFields>;

TEST(windowsSendInputs, emptyListCallsNothing) {
  fakeUser32 user32;
  EXPECT_FALSE(sendInputs(user32, {}));
  EXPECT_TRUE(user32.calls.empty());
}

TEST(windowsSendInputs, submitsAllRecordsInOrderInOneCall) {
  fakeUser32 user32;
  const std::vector<inputRecord> records{mouseInput(0, 0, mouseeventfMove, 0), keyInput(0x41, 0, 0),
                                         keyInput(0x41, 0, 0x2)};
  EXPECT_FALSE(sendInputs(user32, records));
  EXPECT_EQ(user32.calls, (strings{"SendInput(3,40)"}));
  ASSERT_EQ(user32.submissions.size(), 1u);
  EXPECT_EQ(user32.submissions[0].count, 3u);
  EXPECT_EQ(user32.submissions[0].recordSize, 40);
  EXPECT_EQ(user32.submissions[0].records, records);
}

struct shortCountCase {
  std::uint32_t inserted;
  std::uint32_t lastError;
  int expected;
};

TEST(windowsSendInputs, shortCountGivesTheLastErrorOrAccessDenied) {
  const shortCountCase cases[] = {
      {0, 0, 5},        // ERROR_ACCESS_DENIED
      {0, 87, 87},      // ERROR_INVALID_PARAMETER
      {2, 1450, 1450},  // ERROR_NO_SYSTEM_RESOURCES after a partial insert
      {2, 0, 5},
  };
  for (const shortCountCase& c : cases) {
    fakeUser32 user32;
    user32.failSendInput(0, c.inserted, c.lastError);
    // Mouse records: nothing among them stays pressed, so nothing follows the call.
    const std::vector<inputRecord> records(3, mouseInput(0.5, 0.5, mouseeventfMove, 0));
    EXPECT_EQ(sendInputs(user32, records), std::error_code(c.expected, std::system_category()));
    // The last error is read directly after the call, and nothing is retried.
    EXPECT_EQ(user32.calls, (strings{"SendInput(3,40)", "GetLastError"}));
  }
}

TEST(windowsSendInputs, successDoesNotReadTheLastError) {
  fakeUser32 user32;
  const std::vector<inputRecord> records(2, keyInput(0x41, 0, 0));
  EXPECT_FALSE(sendInputs(user32, records));
  EXPECT_EQ(user32.calls, (strings{"SendInput(2,40)"}));
}

struct cutCase {
  const char* what;
  std::vector<inputRecord> records;
  std::uint32_t inserted;
  keys releases;  // the second submission; empty: there is none
};

TEST(windowsSendInputs, aCutBatchReleasesWhatItLeftPressed) {
  const std::vector<inputRecord> chord{keyInput(0x11, 0, 0),   keyInput(0x10, 0, 0),
                                       keyInput(0x25, 0, 0x1), keyInput(0x25, 0, 0x3),
                                       keyInput(0x10, 0, 0x2), keyInput(0x11, 0, 0x2)};
  const std::vector<inputRecord> pair{keyInput(0, 0xD83D, 0x4), keyInput(0, 0xD83D, 0x6),
                                      keyInput(0, 0xDE00, 0x4), keyInput(0, 0xDE00, 0x6)};
  const std::vector<inputRecord> twice{keyInput(0x41, 0, 0), keyInput(0x41, 0, 0x2),
                                       keyInput(0x41, 0, 0), keyInput(0x41, 0, 0x2)};
  const cutCase cases[] = {
      {"chord, nothing inserted", chord, 0, {}},
      {"chord, Control down", chord, 1, {vkUp(0x11)}},
      {"chord, Control and Shift down", chord, 2, {vkUp(0x10), vkUp(0x11)}},
      {"chord, all three down", chord, 3, {vkUp(0x25, 0x1), vkUp(0x10), vkUp(0x11)}},
      {"chord, ArrowLeft released", chord, 4, {vkUp(0x10), vkUp(0x11)}},
      {"chord, Control left", chord, 5, {vkUp(0x11)}},
      {"text: the cut unit's release",
       {keyInput(0, 'a', 0x4), keyInput(0, 'a', 0x6), keyInput(0, 'b', 0x4), keyInput(0, 'b', 0x6)},
       3,
       {unicodeUp('b')}},
      {"a pair cut after its high half: nothing pressed", pair, 2, {}},
      {"a pair cut inside its low half", pair, 3, {unicodeUp(0xDE00)}},
      {"a key pressed twice, released once", twice, 3, {vkUp(0x41)}},
      {"a Unicode unit is not the key of the same number",
       {keyInput(0x41, 0, 0), keyInput(0, 0x41, 0x6), keyInput(0x41, 0, 0x2)},
       2,
       {vkUp(0x41)}},
      {"an extended key is not its twin",
       {keyInput(0x25, 0, 0x1), keyInput(0x25, 0, 0x2), keyInput(0x25, 0, 0x3)},
       2,
       {vkUp(0x25, 0x1)}},
      {"mouse records are left as they are",
       {mouseInput(0.5, 0.5, mouseeventfLeftDown, 0), keyInput(0x41, 0, 0), keyInput(0x41, 0, 0x2)},
       2,
       {vkUp(0x41)}},
  };
  for (const cutCase& c : cases) {
    SCOPED_TRACE(c.what);
    fakeUser32 user32;
    user32.failSendInput(0, c.inserted, 1450);
    EXPECT_EQ(sendInputs(user32, c.records), windowsError(1450));
    const std::string first = "SendInput(" + std::to_string(c.records.size()) + ",40)";
    if (c.releases.empty()) {
      EXPECT_EQ(user32.calls, (strings{first, "GetLastError"}));
      continue;
    }
    EXPECT_EQ(user32.calls, (strings{first, "GetLastError",
                                     "SendInput(" + std::to_string(c.releases.size()) + ",40)"}));
    ASSERT_EQ(user32.submissions.size(), 2u);
    EXPECT_EQ(decodeKeyRecords(user32.submissions[1].records), c.releases);
  }
}

TEST(windowsSendInputs, aRefusedReleaseLeavesTheFirstError) {
  fakeUser32 user32;
  user32.failSendInput(0, 1, 0);
  user32.failSendInput(1, 0, 87);
  const std::vector<inputRecord> records{keyInput(0x11, 0, 0), keyInput(0x11, 0, 0x2)};
  EXPECT_EQ(sendInputs(user32, records), windowsError(errorAccessDenied));
  EXPECT_EQ(user32.calls, (strings{"SendInput(2,40)", "GetLastError", "SendInput(1,40)"}));
}

}  // namespace
