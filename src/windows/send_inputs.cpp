// Submission of input records with one SendInput call.
#include "windows/send_inputs.h"

#include <algorithm>
#include <vector>

namespace {

// The releases of the key and Unicode-unit presses among records whose own release is not among
// them, the latest press first, as a chord's releases go.
std::vector<inputRecord> releasesOfPressesLeftDown(std::span<const inputRecord> records) {
  struct press {
    std::uint16_t vk;
    std::uint16_t scan;
    std::uint32_t kind;  // the extended and Unicode flags, which the release carries too
  };
  std::vector<press> down;
  for (const inputRecord& record : records) {
    const keyInputFields key = readKeyInput(record);
    if (key.type != inputKeyboard) {
      continue;
    }
    const press p{key.vk, key.scan, key.flags & (keyeventfExtendedKey | keyeventfUnicode)};
    if ((key.flags & keyeventfKeyUp) == 0) {
      down.push_back(p);
      continue;
    }
    const auto same = std::find_if(down.rbegin(), down.rend(), [&p](const press& d) {
      return d.vk == p.vk && d.scan == p.scan && d.kind == p.kind;
    });
    if (same != down.rend()) {
      down.erase(std::next(same).base());
    }
  }
  std::vector<inputRecord> releases;
  for (auto it = down.rbegin(); it != down.rend(); ++it) {
    releases.push_back(keyInput(it->vk, it->scan, it->kind | keyeventfKeyUp));
  }
  return releases;
}

}  // namespace

std::error_code windowsError(std::uint32_t code) noexcept {
  return {static_cast<int>(code), std::system_category()};
}

std::error_code sendInputs(user32Binding& user32, std::span<const inputRecord> records) {
  if (records.empty()) {
    return {};
  }
  // The span is already the one contiguous buffer of n x 40 bytes that SendInput reads.
  const auto count = static_cast<std::uint32_t>(records.size());
  const std::uint32_t inserted = user32.sendInput(count, records.data(), inputRecordSize);
  if (inserted == count) {
    return {};
  }
  // Read at once, on this thread, before anything else can overwrite it.
  const std::uint32_t error = user32.lastError();
  // The system inserts a prefix of the records. A key pressed there and released only in the
  // part that was refused would stay down for every later event, the local user's own typing
  // included, so its release goes now. The answer stays the first call's error.
  if (inserted < count) {
    const std::vector<inputRecord> releases = releasesOfPressesLeftDown(records.first(inserted));
    if (!releases.empty()) {
      static_cast<void>(user32.sendInput(static_cast<std::uint32_t>(releases.size()),
                                         releases.data(), inputRecordSize));
    }
  }
  return windowsError(error != 0 ? error : errorAccessDenied);
}
