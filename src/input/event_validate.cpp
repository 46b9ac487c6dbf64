// validateEvent: the seven field rules, in order, with the default button and the
// wheel clamp.
#include <algorithm>
#include <cmath>
#include <string_view>

#include "input/errors.h"
#include "input/event.h"
#include "text/unicode.h"
#include "text/utf8.h"

namespace {

// Each limit counts its own unit: bytes after trimming for the session, bytes as received
// for the key, code points for the text.
constexpr std::size_t maxSessionBytes = 64;
constexpr std::size_t maxKeyBytes = 64;
constexpr std::size_t maxTextCodePoints = 1000;
constexpr double maxWheel = 10000;

enum class eventKind { pointer, key, text, unknown };

eventKind kindOf(std::string_view type) noexcept {
  for (const std::string_view pointer : {"move", "down", "up", "click", "dblclick", "wheel"}) {
    if (type == pointer) {
      return eventKind::pointer;
    }
  }
  if (type == "key") {
    return eventKind::key;
  }
  if (type == "text") {
    return eventKind::text;
  }
  return eventKind::unknown;
}

// Present and within 0..1; NaN fails both comparisons.
bool isFraction(const std::optional<double>& v) noexcept {
  return v.has_value() && *v >= 0 && *v <= 1;
}

}  // namespace

std::error_code validateEvent(inputEvent& event) {
  const std::size_t session = trimWhiteSpace(event.Session).size();
  if (session == 0 || session > maxSessionBytes) {
    return validationErrc::sessionRequired;
  }
  switch (kindOf(event.Type)) {
    case eventKind::pointer:
      if (!isFraction(event.X) || !isFraction(event.Y)) {
        return validationErrc::invalidCoordinates;
      }
      if (event.Button.empty()) {
        event.Button = "left";
      }
      if (event.Button != "left" && event.Button != "right" && event.Button != "middle") {
        return validationErrc::invalidButton;
      }
      if (!std::isfinite(event.DeltaY)) {
        return validationErrc::invalidDelta;
      }
      event.DeltaY = std::max(-maxWheel, std::min(maxWheel, event.DeltaY));
      return {};
    case eventKind::key:
      if (trimWhiteSpace(event.Key).empty() || event.Key.size() > maxKeyBytes) {
        return validationErrc::keyRequired;
      }
      return {};
    case eventKind::text:
      // Fewer bytes than the limit cannot hold more code points than the limit.
      if (event.Text.empty() || (event.Text.size() > maxTextCodePoints &&
                                 countCodePoints(event.Text) > maxTextCodePoints)) {
        return validationErrc::invalidText;
      }
      return {};
    case eventKind::unknown:
      break;
  }
  return validationErrc::invalidType;
}
