// Decode plus validate of one POST /input body, as the endpoint does it: a fresh record per
// event. Also the chord parser over a table of chords.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>
#include <vector>

#include "input/event.h"
#include "input/keys.h"

namespace {

const std::string clickBody =
    R"({"type":"click","x":0.5,"y":0.5,"button":"left","session":"3f2b9c1e-7a4d-4e8b-9c2f-1a6d5e7b8c90"})";

std::string textBody(const std::string& unit, std::size_t count) {
  std::string body = R"({"type":"text","session":"3f2b9c1e-7a4d-4e8b-9c2f-1a6d5e7b8c90","text":")";
  for (std::size_t i = 0; i < count; ++i) {
    body += unit;
  }
  return body + R"("})";
}

void decodeAndValidate(benchmark::State& state, const std::string& body) {
  for (auto _ : state) {
    inputEvent event;
    const bool decoded = decodeEvent(body, event);
    const std::error_code err = validateEvent(event);
    benchmark::DoNotOptimize(decoded);
    benchmark::DoNotOptimize(err);
    benchmark::DoNotOptimize(event);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

void BM_click(benchmark::State& state) { decodeAndValidate(state, clickBody); }
BENCHMARK(BM_click);

// 1000 ASCII characters.
void BM_text1000Ascii(benchmark::State& state) { decodeAndValidate(state, textBody("a", 1000)); }
BENCHMARK(BM_text1000Ascii);

// 1000 characters mixing ASCII, two-, three- and four-byte UTF-8 and escapes: "aé€😀\n".
void BM_text1000Mixed(benchmark::State& state) {
  decodeAndValidate(state, textBody("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\\n", 200));
}
BENCHMARK(BM_text1000Mixed);

// 1000 three-byte characters (CJK), as typed text in a non-Latin script looks.
void BM_text1000Cjk(benchmark::State& state) {
  decodeAndValidate(state, textBody("\xE4\xB8\xAD", 1000));
}
BENCHMARK(BM_text1000Cjk);

// Chords as the web application sends them: a letter, a named key, aliases and long chords.
constexpr std::string_view chords[] = {"a",
                                       "Enter",
                                       "ctrl+c",
                                       "ctrl+shift+PgDn",
                                       "Control+Shift+ArrowLeft",
                                       "cmd+alt+shift+ctrl+PgDn",
                                       " Ctrl + Shift + F12 "};

void BM_parseKey(benchmark::State& state) {
  const std::string_view chord = chords[state.range(0)];
  state.SetLabel(std::string(chord));
  std::vector<std::string> keys;
  for (auto _ : state) {
    const std::error_code err = parseKey(chord, keys);
    benchmark::DoNotOptimize(err);
    benchmark::DoNotOptimize(keys.data());
  }
}
BENCHMARK(BM_parseKey)->DenseRange(0, std::size(chords) - 1);

}  // namespace

BENCHMARK_MAIN();
