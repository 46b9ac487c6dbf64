// The Windows text path: winText building and submitting the records of 1000 characters, from
// outside the Basic Multilingual Plane and ASCII.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "windows/keyboard.h"

namespace {

// Accepts every record and keeps nothing, so that the figure is winText's own cost.
class acceptingUser32 final : public user32Binding {
 public:
  // Accumulates over all iterations of one benchmark run, so BM_winText has to divide it by the
  // iteration count.
  std::uint64_t records = 0;
  std::uint32_t sendInput(std::uint32_t count, const inputRecord* first, int) override {
    records += count;
    benchmark::DoNotOptimize(first);
    // Returning the full count is how SendInput reports that every record was inserted.
    return count;
  }
  std::uint32_t lastError() override { return 0; }
  bool setCursorPos(int, int) override { return true; }
  int getSystemMetrics(int) override { return 1080; }
  bool findSetProcessDpiAwarenessContext() override { return true; }
  bool setProcessDpiAwarenessContext(std::intptr_t) override { return true; }
  bool setProcessDPIAware() override { return true; }
  std::uintptr_t getForegroundWindow() override { return 0; }
  std::uint32_t getWindowThreadProcessId(std::uintptr_t) override { return 0; }
  std::uintptr_t getKeyboardLayout(std::uint32_t) override { return 0; }
  // -1 is VkKeyScanExW's answer for a character that no key of the layout produces.
  std::int16_t vkKeyScanExW(char16_t, std::uintptr_t) override { return -1; }
  std::uint32_t mapVirtualKeyExW(std::uint32_t, std::uint32_t, std::uintptr_t) override {
    return 0;
  }
  std::int16_t getKeyState(std::uint16_t) override { return 0; }
  int toUnicodeEx(std::uint16_t, std::uint32_t, const keyStateBytes&, std::u16string&,
                  std::uint32_t, std::uintptr_t) override {
    return 0;
  }
  processIntegrity ownIntegrity() override { return {}; }
  processIntegrity foregroundIntegrity() override { return {}; }
  processIntegrity integrityAtPoint(int, int) override { return {}; }
  inputDesktopState inputDesktop() override { return {}; }
};

void BM_winText(benchmark::State& state, std::string_view unit) {
  // The text is built before the timed loop, so its 1000 appends stay out of the figure.
  std::string text;
  for (int i = 0; i < 1000; ++i) {
    text += unit;
  }
  acceptingUser32 user32;
  const std::atomic<bool> stop{false};
  for (auto _ : state) {
    const std::error_code err = winText(user32, text, stop);
    benchmark::DoNotOptimize(err);
  }
  // With four records per character, ten iterations of astral1000 count 40000 records, reported as
  // 4000 per text.
  state.counters["records/text"] =
      static_cast<double>(user32.records) / static_cast<double>(state.iterations());
  // Bytes are those of the UTF-8 input: 4000 per iteration for astral1000 but 1000 for ascii1000,
  // so equal byte rates don't mean equal time per character.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
// U+1F600: four UTF-8 bytes, a surrogate pair, four records.
BENCHMARK_CAPTURE(BM_winText, astral1000, "\xF0\x9F\x98\x80");
BENCHMARK_CAPTURE(BM_winText, ascii1000, "a");

}  // namespace

BENCHMARK_MAIN();
