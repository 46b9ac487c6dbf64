// The Windows backend's start-up against the recording user32: one DPI call, and each slot
// filled with its operation.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <system_error>
#include <vector>

#include "fake_user32.h"
#include "input/backend.h"
#include "windows/install.h"

namespace {

// No stop is asked for in these cases.
const std::atomic<bool> noStop{false};

using strings = std::vector<std::string>;

struct installCase {
  const char* what;
  bool lacksContext;
  bool contextFails;
  strings calls;
};

// installWindowsBackend fills the process-wide slots; each case empties them again.
class windowsInstall : public ::testing::Test {
 protected:
  void TearDown() override { installBackend({}); }
};

TEST_F(windowsInstall, makesExactlyOneDpiCall) {
  const installCase cases[] = {
      {"context call present",
       false,
       false,
       {"find SetProcessDpiAwarenessContext", "SetProcessDpiAwarenessContext(-4)"}},
      {"context call fails: no second call",
       false,
       true,
       {"find SetProcessDpiAwarenessContext", "SetProcessDpiAwarenessContext(-4)"}},
      {"context call missing",
       true,
       false,
       {"find SetProcessDpiAwarenessContext", "SetProcessDPIAware"}},
  };
  for (const installCase& c : cases) {
    fakeUser32 user32;
    user32.lacksSetProcessDpiAwarenessContext = c.lacksContext;
    user32.setProcessDpiAwarenessContextFails = c.contextFails;
    installWindowsBackend(user32, noStop);
    EXPECT_EQ(user32.calls, c.calls) << c.what;
    installBackend({});
  }
}

TEST_F(windowsInstall, fillsEachSlotWithItsOperation) {
  fakeUser32 user32;
  installWindowsBackend(user32, noStop);
  const inputBackend& backend = installedBackend();
  ASSERT_TRUE(backend.injectMove && backend.injectButton && backend.injectWheel &&
              backend.injectKeys && backend.injectText && backend.releaseButton);
  user32.calls.clear();

  EXPECT_FALSE(backend.injectMove(0.5, 0.5, "left"));
  EXPECT_EQ(user32.calls,
            (strings{"GetSystemMetrics(0)", "GetSystemMetrics(1)", "SetCursorPos(959,539)"}));
  EXPECT_FALSE(backend.injectButton(0.5, 0.5, "right", true, 1));
  EXPECT_FALSE(backend.injectWheel(0.5, 0.5, 100));
  EXPECT_FALSE(backend.injectKeys({"Enter"}));
  EXPECT_FALSE(backend.injectText("a"));
  EXPECT_FALSE(backend.releaseButton("middle"));
  ASSERT_EQ(user32.submissions.size(), 5u);
  EXPECT_EQ(decodeMouseRecords(user32.submissions[0].records),
            (std::vector<mouseFields>{{0, 32767, 32767, 0, 0x8009}}));
  EXPECT_EQ(decodeMouseRecords(user32.submissions[1].records),
            (std::vector<mouseFields>{{0, 32767, 32767, 0xFFFFFF88, 0x8801}}));
  EXPECT_EQ(decodeKeyRecords(user32.submissions[2].records),
            (std::vector<keyFields>{vkDown(0x0D), vkUp(0x0D)}));
  EXPECT_EQ(decodeKeyRecords(user32.submissions[3].records),
            (std::vector<keyFields>{unicodeDown('a'), unicodeUp('a')}));
  EXPECT_EQ(decodeMouseRecords(user32.submissions[4].records),
            (std::vector<mouseFields>{{0, 0, 0, 0, 0x0040}}));
}

TEST_F(windowsInstall, theInstalledTextStopsAtTheFlagItWasGiven) {
  // Set before the install, or only after it: the text reads the flag itself, not a copy.
  for (const bool setBeforeInstall : {true, false}) {
    fakeUser32 user32;
    std::atomic<bool> stop{setBeforeInstall};
    installWindowsBackend(user32, stop);
    stop.store(true);
    user32.calls.clear();
    EXPECT_EQ(installedBackend().injectText("a"),
              std::make_error_code(std::errc::operation_canceled))
        << setBeforeInstall;
    EXPECT_EQ(user32.calls, strings{}) << setBeforeInstall;
    installBackend({});
  }
}

}  // namespace
