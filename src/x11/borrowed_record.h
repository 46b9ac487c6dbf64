// The record of the keycodes that helpers have borrowed, kept in a property of the root window:
// a helper that was killed cannot empty what it bound, so the next one to connect does.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

// The root window's property that holds every helper's record.
inline constexpr char borrowedPropertyName[] = "_KESTROVA_BORROWED_KEYCODES";

// A keycode and the keysym it may hold while borrowed.
struct borrowedKey {
  std::uint8_t keycode = 0;
  std::uint32_t keysym = 0;
  bool operator==(const borrowedKey&) const = default;
};

// One helper's keys, under the id of a window of its own: the X server destroys that window
// when the helper's connection ends, so a record whose window is gone has nobody behind it. A
// keycode may be listed with two keysyms while it changes from one to the other.
struct borrowedRecord {
  std::uint32_t window = 0;
  std::vector<borrowedKey> keys;
  bool operator==(const borrowedRecord&) const = default;
};

// The property's 32-bit items, record after record: the window, the number of keys, then each
// key's keycode and keysym. A record cut short or naming no keycode (0 or above 255) ends the
// reading: what follows it cannot be trusted either.
std::vector<borrowedRecord> parseBorrowed(std::span<const std::uint32_t> items);
std::vector<std::uint32_t> borrowedItems(const std::vector<borrowedRecord>& records);

// Replaces window's record with keys, or drops it when keys is empty.
void setBorrowed(std::vector<borrowedRecord>& records, std::uint32_t window,
                 std::span<const borrowedKey> keys);

// What a connecting helper does with the records: the keycodes to empty and the records to keep.
struct borrowedReclaim {
  std::vector<std::uint8_t> empty;
  std::vector<borrowedRecord> kept;
};

// The records of windows that are gone are dropped, and each of their keycodes is emptied if it
// still holds one of the keysyms its record lists and nothing else (another client may have
// bound it since) and no living record lists it. levels gives a keycode's keysyms now, one a
// level, 0 for none.
borrowedReclaim planReclaim(const std::vector<borrowedRecord>& records,
                            const std::function<bool(std::uint32_t window)>& alive,
                            const std::function<std::vector<std::uint32_t>(std::uint8_t)>& levels);
