// The record of one input event as the web application posts it, its JSON wire form and
// its validation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

struct inputEvent {
  std::string Type;
  std::optional<double> X;
  std::optional<double> Y;
  std::string Button;
  double DeltaY = 0;
  std::string Key;
  std::string Text;
  std::string Session;
};

// Largest body the input endpoint reads.
inline constexpr std::size_t inputBodyLimit = 16384;

// Decodes the first JSON value of body into event. body holds what was read of the request
// body. Returns false when the body cannot be decoded; event may then hold a partial record
// and must be dropped. A first value complete within body is decoded whatever follows it
// (bytes after it are never looked at); one that is not fails, whether its sender cut it short
// or the reading stopped at the limit. Nesting deeper than 10000 levels fails; the decoder
// never recurses.
bool decodeEvent(std::string_view body, inputEvent& event);

// Finds, as the bytes of a body arrive, where its first JSON value ends, so that reading can
// stop there: each byte is looked at once, and decodeEvent then runs once over what was read.
// It follows strings and nesting only, and ends too at a byte after which decoding can only
// fail (a top value that is neither an object nor null, a raw control character in a string);
// whatever it lets through malformed, decodeEvent refuses.
class firstValueEnd {
 public:
  // Takes the next bytes of the body; true once the bytes taken so far hold the end.
  bool operator()(std::string_view bytes) noexcept;

 private:
  std::uint32_t depth_ = 0;    // open objects and arrays
  std::uint8_t nullLeft_ = 0;  // bytes of a top "null" still to come
  bool started_ = false, inString_ = false, escaped_ = false, ended_ = false;
};

// Checks a decoded record and normalises it in place (default button, clamped wheel amount).
// Returns the first failing rule as a validationErrc, or no error.
std::error_code validateEvent(inputEvent& event);
