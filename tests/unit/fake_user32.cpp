// A recording user32 for the Windows backend's tests, and the record readers.
#include "fake_user32.h"

#include <initializer_list>
#include <iomanip>

void fakeUser32::failSendInput(std::size_t call, std::uint32_t inserted, std::uint32_t lastError) {
  failures_[call] = {inserted, lastError};
}

std::vector<inputRecord> fakeUser32::allRecords() const {
  std::vector<inputRecord> all;
  for (const submission& s : submissions) {
    all.insert(all.end(), s.records.begin(), s.records.end());
  }
  return all;
}

std::uint32_t fakeUser32::sendInput(std::uint32_t count, const inputRecord* records,
                                    int recordSize) {
  calls.push_back("SendInput(" + std::to_string(count) + "," + std::to_string(recordSize) + ")");
  const std::size_t index = submissions.size();
  submissions.push_back({count, recordSize, std::vector<inputRecord>(records, records + count)});
  if (const auto failure = failures_.find(index); failure != failures_.end()) {
    lastError_ = failure->second.lastError;
    return failure->second.inserted;
  }
  return count;
}

std::uint32_t fakeUser32::lastError() {
  calls.push_back("GetLastError");
  return lastError_;
}

bool fakeUser32::setCursorPos(int x, int y) {
  calls.push_back("SetCursorPos(" + std::to_string(x) + "," + std::to_string(y) + ")");
  cursorCalls.emplace_back(x, y);
  return !setCursorPosFails;
}

int fakeUser32::getSystemMetrics(int index) {
  calls.push_back("GetSystemMetrics(" + std::to_string(index) + ")");
  switch (index) {
    case smCxScreen:
      return screenWidth;
    case smCyScreen:
      return screenHeight;
    default:
      return 0;
  }
}

bool fakeUser32::findSetProcessDpiAwarenessContext() {
  calls.push_back("find SetProcessDpiAwarenessContext");
  return !lacksSetProcessDpiAwarenessContext;
}

bool fakeUser32::setProcessDpiAwarenessContext(std::intptr_t context) {
  calls.push_back("SetProcessDpiAwarenessContext(" + std::to_string(context) + ")");
  return !setProcessDpiAwarenessContextFails;
}

bool fakeUser32::setProcessDPIAware() {
  calls.push_back("SetProcessDPIAware");
  return true;
}

std::uint16_t readU16(const inputRecord& record, std::size_t offset) {
  return static_cast<std::uint16_t>(readU64(record, offset) & 0xFFFF);
}

std::uint32_t readU32(const inputRecord& record, std::size_t offset) {
  return static_cast<std::uint32_t>(readU64(record, offset) & 0xFFFFFFFF);
}

std::uint64_t readU64(const inputRecord& record, std::size_t offset) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < 8 && offset + i < record.bytes.size(); ++i) {
    value |= std::uint64_t{record.bytes[offset + i]} << (8 * i);
  }
  return value;
}

namespace {

// True when every byte outside [offset, offset + width) of the named fields is 0.
bool zeroOutside(const inputRecord& record,
                 std::initializer_list<std::pair<std::size_t, std::size_t>> fields) {
  for (std::size_t i = 0; i < record.bytes.size(); ++i) {
    bool named = false;
    for (const auto& [offset, width] : fields) {
      named = named || (i >= offset && i < offset + width);
    }
    if (!named && record.bytes[i] != 0) {
      return false;
    }
  }
  return true;
}

}  // namespace

mouseFields decodeMouse(const inputRecord& record) {
  return {readU32(record, mouseOffset::type),
          static_cast<std::int32_t>(readU32(record, mouseOffset::dx)),
          static_cast<std::int32_t>(readU32(record, mouseOffset::dy)),
          readU32(record, mouseOffset::mouseData),
          readU32(record, mouseOffset::dwFlags),
          zeroOutside(record, {{mouseOffset::type, 4},
                               {mouseOffset::dx, 4},
                               {mouseOffset::dy, 4},
                               {mouseOffset::mouseData, 4},
                               {mouseOffset::dwFlags, 4}})};
}

std::vector<mouseFields> decodeMouseRecords(const std::vector<inputRecord>& records) {
  std::vector<mouseFields> fields;
  for (const inputRecord& r : records) {
    fields.push_back(decodeMouse(r));
  }
  return fields;
}

keyFields decodeKey(const inputRecord& record) {
  return {readU32(record, keyOffset::type), readU16(record, keyOffset::wVk),
          readU16(record, keyOffset::wScan), readU32(record, keyOffset::dwFlags),
          zeroOutside(record, {{keyOffset::type, 4},
                               {keyOffset::wVk, 2},
                               {keyOffset::wScan, 2},
                               {keyOffset::dwFlags, 4}})};
}

std::vector<keyFields> decodeKeyRecords(const std::vector<inputRecord>& records) {
  std::vector<keyFields> fields;
  for (const inputRecord& r : records) {
    fields.push_back(decodeKey(r));
  }
  return fields;
}

std::ostream& operator<<(std::ostream& os, const mouseFields& f) {
  return os << std::hex << std::showbase << "{type " << f.type << std::dec << ", dx " << f.dx
            << ", dy " << f.dy << std::hex << ", mouseData " << f.mouseData << ", dwFlags "
            << f.dwFlags << std::dec << std::noshowbase
            << (f.otherBytesZero ? "" : ", other bytes not zero") << "}";
}

std::ostream& operator<<(std::ostream& os, const keyFields& f) {
  return os << std::hex << std::showbase << "{type " << f.type << ", wVk " << f.wVk << ", wScan "
            << f.wScan << ", dwFlags " << f.dwFlags << std::dec << std::noshowbase
            << (f.otherBytesZero ? "" : ", other bytes not zero") << "}";
}

keyFields vkDown(std::uint16_t vk, std::uint32_t flags) {
  return {inputKeyboard, vk, 0, flags, true};
}

keyFields vkUp(std::uint16_t vk, std::uint32_t flags) {
  return {inputKeyboard, vk, 0, flags | keyeventfKeyUp, true};
}

keyFields unicodeDown(std::uint16_t unit) { return {inputKeyboard, 0, unit, 0x4, true}; }

keyFields unicodeUp(std::uint16_t unit) { return {inputKeyboard, 0, unit, 0x6, true}; }
