// Submission of input records with one SendInput call.
#include "windows/send_inputs.h"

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
  return windowsError(error != 0 ? error : errorAccessDenied);
}
