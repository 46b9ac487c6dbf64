// The 40-byte INPUT record of 64-bit Windows, built as explicit little-endian bytes so that
// the same code is checked byte for byte on Linux; user32_windows.cpp ties it to INPUT.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// One INPUT record, zero-filled except for the fields its builder writes. Aligned as INPUT
// is, so that a contiguous run of them can be handed to SendInput as it stands.
struct alignas(8) inputRecord {
  std::array<std::uint8_t, 40> bytes{};
  friend bool operator==(const inputRecord&, const inputRecord&) = default;
};
static_assert(sizeof(inputRecord) == 40);

// The record size passed to SendInput.
inline constexpr int inputRecordSize = sizeof(inputRecord);

// INPUT.type
inline constexpr std::uint32_t inputMouse = 0;
inline constexpr std::uint32_t inputKeyboard = 1;

// Byte offsets inside the record: the union starts at 8.
namespace mouseOffset {
inline constexpr std::size_t type = 0;
inline constexpr std::size_t dx = 8;
inline constexpr std::size_t dy = 12;
inline constexpr std::size_t mouseData = 16;
inline constexpr std::size_t dwFlags = 20;
inline constexpr std::size_t time = 24;
inline constexpr std::size_t dwExtraInfo = 32;
}  // namespace mouseOffset

namespace keyOffset {
inline constexpr std::size_t type = 0;
inline constexpr std::size_t wVk = 8;
inline constexpr std::size_t wScan = 10;
inline constexpr std::size_t dwFlags = 12;
inline constexpr std::size_t time = 16;
inline constexpr std::size_t dwExtraInfo = 24;
}  // namespace keyOffset

// MOUSEINPUT.dwFlags, the platform's published values.
inline constexpr std::uint32_t mouseeventfMove = 0x0001;
inline constexpr std::uint32_t mouseeventfLeftDown = 0x0002;
inline constexpr std::uint32_t mouseeventfLeftUp = 0x0004;
inline constexpr std::uint32_t mouseeventfRightDown = 0x0008;
inline constexpr std::uint32_t mouseeventfRightUp = 0x0010;
inline constexpr std::uint32_t mouseeventfMiddleDown = 0x0020;
inline constexpr std::uint32_t mouseeventfMiddleUp = 0x0040;
inline constexpr std::uint32_t mouseeventfWheel = 0x0800;
inline constexpr std::uint32_t mouseeventfAbsolute = 0x8000;

// KEYBDINPUT.dwFlags
inline constexpr std::uint32_t keyeventfExtendedKey = 0x0001;
inline constexpr std::uint32_t keyeventfKeyUp = 0x0002;
inline constexpr std::uint32_t keyeventfUnicode = 0x0004;

// The one virtual-key code the text path needs by name.
inline constexpr std::uint16_t vkReturn = 0x0D;

// v clamped to 0..1, times 65535, truncated: the absolute coordinate of the primary screen.
std::int32_t absCoord(double v) noexcept;

// A mouse record at (absCoord(x), absCoord(y)) with dwFlags = flags | MOUSEEVENTF_ABSOLUTE.
inputRecord mouseInput(double x, double y, std::uint32_t flags, std::uint32_t data) noexcept;

// A mouse record with dwFlags = flags exactly and no coordinates: without MOUSEEVENTF_MOVE and
// MOUSEEVENTF_ABSOLUTE the event happens where the pointer is, which it leaves alone.
inputRecord mouseInputInPlace(std::uint32_t flags) noexcept;

// A keyboard record with the given wVk, wScan and dwFlags.
inputRecord keyInput(std::uint16_t vk, std::uint16_t scan, std::uint32_t flags) noexcept;

// A record's type and keyboard fields, read back.
struct keyInputFields {
  std::uint32_t type;
  std::uint16_t vk;
  std::uint16_t scan;
  std::uint32_t flags;
};
keyInputFields readKeyInput(const inputRecord& record) noexcept;

// Truncates toward zero to a 32-bit integer. Validation keeps every value the backend
// converts in range; saturating (and NaN to 0) only keeps the conversion defined.
std::int32_t truncateToInt32(double v) noexcept;
