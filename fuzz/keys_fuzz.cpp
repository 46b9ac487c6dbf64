// Arbitrary chords through parseKey: never a crash, and every result has the promised shape
// and parses back to itself.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "input/errors.h"
#include "input/keys.h"
#include "text/unicode.h"

namespace {

bool isModifier(std::string_view name) {
  return name == "Control" || name == "Alt" || name == "Shift" || name == "Meta";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view chord(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> keys = {"stale"};
  const std::error_code err = parseKey(chord, keys);
  if (err) {
    check(err == errUnknownKey && keys.empty(), "failure is errUnknownKey with no keys");
    return 0;
  }
  check(!keys.empty(), "success without keys");
  // Modifiers first, each once; then one main key, or nothing when there is one modifier.
  for (std::size_t i = 0; i + 1 < keys.size(); ++i) {
    check(isModifier(keys[i]), "a non-modifier before the last name");
    for (std::size_t j = i + 1; j < keys.size(); ++j) {
      check(keys[i] != keys[j], "a modifier twice");
    }
  }
  const std::string& last = keys.back();
  check(!last.empty(), "empty key name");
  check(last == "+" || (last.find('+') == std::string::npos && trimWhiteSpace(last) == last),
        "main key holds a plus sign or surrounding white space");
  check(canonicalKeyName(last) == last || isModifier(last), "canonical names are stable");
  // The names joined by "+" parse back to the same list (the plus key cannot be joined).
  if (last != "+") {
    std::string joined;
    for (const std::string& k : keys) {
      joined += (joined.empty() ? "" : "+") + k;
    }
    std::vector<std::string> again;
    check(!parseKey(joined, again) && again == keys, "joined names parse differently");
  }
  return 0;
}
