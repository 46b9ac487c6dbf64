// Whether injected input can reach its target.
#include "windows/reach.h"

#include "input/errors.h"
#include "windows/send_inputs.h"

namespace {

std::error_code compareIntegrity(user32Binding& user32, const processIntegrity& target) {
  switch (target.outcome) {
    case integrityOutcome::noWindow:
    case integrityOutcome::processNotOpened:
      return {};
    case integrityOutcome::tokenUnreadable:
    case integrityOutcome::read:
      break;
  }
  const processIntegrity own = user32.ownIntegrity();
  if (own.outcome != integrityOutcome::read) {
    return {};
  }
  if (target.outcome == integrityOutcome::tokenUnreadable || target.level > own.level) {
    return errAccessibilityDenied;
  }
  return {};
}

}  // namespace

std::error_code checkInputDesktop(user32Binding& user32) {
  if constexpr (!inputChecksCompiledIn) {
    return {};
  }
  const inputDesktopState desktop = user32.inputDesktop();
  switch (desktop.outcome) {
    case inputDesktopOutcome::accessDenied:
      return windowsError(errorAccessDenied);
    case inputDesktopOutcome::named:
      return desktop.inputName == desktop.ownName ? std::error_code{}
                                                  : windowsError(errorAccessDenied);
    case inputDesktopOutcome::unknown:
      break;
  }
  return {};
}

std::error_code checkForegroundReach(user32Binding& user32, std::uintptr_t& foreground) {
  foreground = 0;
  if constexpr (!inputChecksCompiledIn) {
    foreground = user32.getForegroundWindow();
    return {};
  }
  if (const std::error_code error = checkInputDesktop(user32)) {
    return error;
  }
  const processIntegrity target = user32.foregroundIntegrity();
  if (const std::error_code error = compareIntegrity(user32, target)) {
    return error;
  }
  foreground = target.window;
  return {};
}

std::error_code checkForegroundReach(user32Binding& user32) {
  std::uintptr_t foreground = 0;
  return checkForegroundReach(user32, foreground);
}

std::error_code checkReachAtPoint(user32Binding& user32, int x, int y) {
  if constexpr (!inputChecksCompiledIn) {
    return {};
  }
  if (const std::error_code error = checkInputDesktop(user32)) {
    return error;
  }
  return compareIntegrity(user32, user32.integrityAtPoint(x, y));
}
