// The record of one input event as the web application posts it, its JSON wire form and
// its validation.
#pragma once

#include <cstddef>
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

// Checks a decoded record and normalises it in place (default button, clamped wheel amount).
// Returns the first failing rule as a validationErrc, or no error.
std::error_code validateEvent(inputEvent& event);
