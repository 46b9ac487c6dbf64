// Builders of the mouse and keyboard forms of the INPUT record.
#include "windows/records.h"

#include <limits>

namespace {

void putLE(inputRecord& record, std::size_t offset, std::uint64_t value, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) {
    record.bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
}

std::uint32_t getLE(const inputRecord& record, std::size_t offset, std::size_t width) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    value |= std::uint32_t{record.bytes[offset + i]} << (8 * i);
  }
  return value;
}

}  // namespace

std::int32_t truncateToInt32(double v) noexcept {
  constexpr double lowest = std::numeric_limits<std::int32_t>::lowest();
  constexpr double highest = std::numeric_limits<std::int32_t>::max();
  if (!(v > lowest)) {
    return v < 0 ? std::numeric_limits<std::int32_t>::lowest() : 0;
  }
  if (v >= highest) {
    return std::numeric_limits<std::int32_t>::max();
  }
  return static_cast<std::int32_t>(v);
}

std::int32_t absCoord(double v) noexcept {
  if (v < 0) {
    v = 0;
  }
  if (v > 1) {
    v = 1;
  }
  return truncateToInt32(v * 65535.0);
}

inputRecord mouseInput(double x, double y, std::uint32_t flags, std::uint32_t data) noexcept {
  inputRecord record;
  putLE(record, mouseOffset::type, inputMouse, 4);
  // dx and dy are signed; their two's complement is what the record holds.
  putLE(record, mouseOffset::dx, static_cast<std::uint32_t>(absCoord(x)), 4);
  putLE(record, mouseOffset::dy, static_cast<std::uint32_t>(absCoord(y)), 4);
  putLE(record, mouseOffset::mouseData, data, 4);
  putLE(record, mouseOffset::dwFlags, flags | mouseeventfAbsolute, 4);
  return record;
}

inputRecord keyInput(std::uint16_t vk, std::uint16_t scan, std::uint32_t flags) noexcept {
  inputRecord record;
  putLE(record, keyOffset::type, inputKeyboard, 4);
  putLE(record, keyOffset::wVk, vk, 2);
  putLE(record, keyOffset::wScan, scan, 2);
  putLE(record, keyOffset::dwFlags, flags, 4);
  return record;
}

inputRecord mouseInputInPlace(std::uint32_t flags) noexcept {
  inputRecord record;
  putLE(record, mouseOffset::type, inputMouse, 4);
  putLE(record, mouseOffset::dwFlags, flags, 4);
  return record;
}

keyInputFields readKeyInput(const inputRecord& record) noexcept {
  return {getLE(record, keyOffset::type, 4),
          static_cast<std::uint16_t>(getLE(record, keyOffset::wVk, 2)),
          static_cast<std::uint16_t>(getLE(record, keyOffset::wScan, 2)),
          getLE(record, keyOffset::dwFlags, 4)};
}
