// The record of borrowed keycodes: its 32-bit items, and which keycodes a connecting helper
// empties for helpers that are gone.
#include <gtest/gtest.h>

#include <map>
#include <span>
#include <string>
#include <vector>

#include "x11/borrowed_record.h"

namespace {

using items = std::vector<std::uint32_t>;
using records = std::vector<borrowedRecord>;

TEST(x11BorrowedRecord, itemsAreWindowCountThenKeycodeAndKeysymPairs) {
  const records two{{0x400001, {{93, 0x10065e5}, {97, 0xd1}}}, {0x600003, {{103, 0x101f600}}}};
  const items written = borrowedItems(two);
  EXPECT_EQ(written, (items{0x400001, 2, 93, 0x10065e5, 97, 0xd1, 0x600003, 1, 103, 0x101f600}));
  EXPECT_EQ(parseBorrowed(written), two);
  EXPECT_EQ(borrowedItems({}), items{});
}

TEST(x11BorrowedRecord, readingStopsAtTheFirstRecordThatCannotBeTrusted) {
  const borrowedRecord first{0x400001, {{93, 0x10065e5}}};
  const std::pair<const char*, items> cases[] = {
      {"a window without a count", {0x400001, 1, 93, 0x10065e5, 0x600003}},
      {"a count beyond the end", {0x400001, 1, 93, 0x10065e5, 0x600003, 2, 97, 0xd1}},
      {"a huge count", {0x400001, 1, 93, 0x10065e5, 0x600003, 0xffffffff, 97, 0xd1}},
      {"keycode 0", {0x400001, 1, 93, 0x10065e5, 0x600003, 1, 0, 0xd1}},
      {"a keycode above 255", {0x400001, 1, 93, 0x10065e5, 0x600003, 1, 256, 0xd1, 0x7, 0}},
  };
  for (const auto& [what, in] : cases) {
    EXPECT_EQ(parseBorrowed(in), records{first}) << what;
  }
  // Items past the end are never read, however well formed they would be.
  const items longer{0x400001, 1, 93, 0x10065e5, 0x600003, 2, 97, 0xd1, 98, 0xd2};
  EXPECT_EQ(parseBorrowed(std::span(longer).first(8)), records{first});
  EXPECT_EQ(parseBorrowed(items{}), records{});
  EXPECT_EQ(parseBorrowed(items{7}), records{});
}

TEST(x11BorrowedRecord, aHelpersRecordIsReplacedAndDroppedWhenItListsNothing) {
  records all{{1, {{93, 0x61}}}, {2, {{97, 0x62}}}};
  const std::vector<borrowedKey> keys{{103, 0x63}, {93, 0x64}};
  setBorrowed(all, 1, keys);
  EXPECT_EQ(all, (records{{2, {{97, 0x62}}}, {1, {{103, 0x63}, {93, 0x64}}}}));
  setBorrowed(all, 3, keys);
  EXPECT_EQ(all.size(), 3u);
  setBorrowed(all, 2, {});
  setBorrowed(all, 3, {});
  EXPECT_EQ(all, (records{{1, {{103, 0x63}, {93, 0x64}}}}));
  setBorrowed(all, 9, {});
  EXPECT_EQ(all.size(), 1u);
}

TEST(x11BorrowedRecord, onlyTheKeycodesOfGoneHelpersThatStillHoldTheirSymbolAreEmptied) {
  // Windows 1 and 2 are alive; 7, 8 and 9 are gone. The keymap as it is now:
  const std::map<std::uint8_t, std::vector<std::uint32_t>> keymap{
      {93, {0x10065e5, 0x10065e5}},  // as a helper binds it
      {97, {0xd1}},
      {103, {0x61, 0x41}},        // another client bound it since
      {200, {0x62, 0x62, 0x63}},  // a symbol besides the borrowed one
      {201, {}},                  // already empty
      {202, {0x64, 0x64}},
      {203, {0x65, 0x65}},
      {205, {0, 0x67}},  // the symbol, but not on the first level
  };
  const records all{
      {1, {{202, 0x64}}},
      {7, {{93, 0x10065e5}, {97, 0xd1}, {103, 0x62}}},
      {8, {{200, 0x62}, {201, 0x63}, {202, 0x64}, {205, 0x67}}},
      {2, {{204, 0x66}}},
      // A keycode changing from one symbol to the next is listed with both.
      {9, {{203, 0x69}, {203, 0x65}, {93, 0x10065e5}}},
  };
  const borrowedReclaim plan = planReclaim(
      all, [](std::uint32_t window) { return window == 1 || window == 2; },
      [&keymap](std::uint8_t keycode) {
        const auto it = keymap.find(keycode);
        return it == keymap.end() ? std::vector<std::uint32_t>{} : it->second;
      });
  // 202 is listed by the living helper 1 too, and is left to it.
  EXPECT_EQ(plan.empty, (std::vector<std::uint8_t>{93, 97, 203}));
  EXPECT_EQ(plan.kept, (records{{1, {{202, 0x64}}}, {2, {{204, 0x66}}}}));
}

TEST(x11BorrowedRecord, livingHelpersAreLeftAlone) {
  const records all{{1, {{93, 0x61}}}, {2, {{97, 0x62}}}};
  const borrowedReclaim plan = planReclaim(
      all, [](std::uint32_t) { return true; },
      [](std::uint8_t) {
        return std::vector<std::uint32_t>{0x61, 0x62};
      });
  EXPECT_TRUE(plan.empty.empty());
  EXPECT_EQ(plan.kept, all);
}

}  // namespace
