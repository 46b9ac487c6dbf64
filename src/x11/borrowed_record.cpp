// Reading, writing and reclaiming the record of borrowed keycodes.
#include "x11/borrowed_record.h"

#include <algorithm>

namespace {

// Whether a keycode with these levels holds keysym and nothing else, as a borrowing left it.
bool holdsOnly(const std::vector<std::uint32_t>& levels, std::uint32_t keysym) {
  return !levels.empty() && levels[0] == keysym &&
         std::all_of(levels.begin(), levels.end(),
                     [keysym](std::uint32_t level) { return level == keysym || level == 0; });
}

bool lists(const borrowedRecord& record, std::uint8_t keycode) {
  return std::any_of(record.keys.begin(), record.keys.end(),
                     [keycode](const borrowedKey& key) { return key.keycode == keycode; });
}

}  // namespace

std::vector<borrowedRecord> parseBorrowed(std::span<const std::uint32_t> items) {
  std::vector<borrowedRecord> records;
  std::size_t at = 0;
  while (items.size() - at >= 2) {
    borrowedRecord record{items[at], {}};
    const std::size_t count = items[at + 1];
    at += 2;
    if (count > (items.size() - at) / 2) {
      break;
    }
    for (std::size_t i = 0; i < count; ++i, at += 2) {
      if (items[at] == 0 || items[at] > 255) {
        return records;
      }
      record.keys.push_back({static_cast<std::uint8_t>(items[at]), items[at + 1]});
    }
    records.push_back(std::move(record));
  }
  return records;
}

std::vector<std::uint32_t> borrowedItems(const std::vector<borrowedRecord>& records) {
  std::vector<std::uint32_t> items;
  for (const borrowedRecord& record : records) {
    items.push_back(record.window);
    items.push_back(static_cast<std::uint32_t>(record.keys.size()));
    for (const borrowedKey& key : record.keys) {
      items.push_back(key.keycode);
      items.push_back(key.keysym);
    }
  }
  return items;
}

void setBorrowed(std::vector<borrowedRecord>& records, std::uint32_t window,
                 std::span<const borrowedKey> keys) {
  std::erase_if(records, [window](const borrowedRecord& r) { return r.window == window; });
  if (!keys.empty()) {
    records.push_back({window, {keys.begin(), keys.end()}});
  }
}

borrowedReclaim planReclaim(const std::vector<borrowedRecord>& records,
                            const std::function<bool(std::uint32_t window)>& alive,
                            const std::function<std::vector<std::uint32_t>(std::uint8_t)>& levels) {
  borrowedReclaim plan;
  std::vector<const borrowedRecord*> gone;
  for (const borrowedRecord& record : records) {
    if (alive(record.window)) {
      plan.kept.push_back(record);
    } else {
      gone.push_back(&record);
    }
  }
  for (const borrowedRecord* record : gone) {
    for (const borrowedKey& key : record->keys) {
      const bool taken =
          std::any_of(plan.kept.begin(), plan.kept.end(),
                      [&key](const borrowedRecord& r) { return lists(r, key.keycode); });
      if (!taken && holdsOnly(levels(key.keycode), key.keysym) &&
          std::find(plan.empty.begin(), plan.empty.end(), key.keycode) == plan.empty.end()) {
        plan.empty.push_back(key.keycode);
      }
    }
  }
  return plan;
}
