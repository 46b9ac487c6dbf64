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
    const std::vector<inputRecord> records(3, keyInput(0x41, 0, 0));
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

}  // namespace
