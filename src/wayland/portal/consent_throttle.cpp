// The consent dialog's throttle.
#include "wayland/portal/consent_throttle.h"

bool consentThrottle::mayAsk(clock::time_point now) const noexcept {
  return !last_ || now - *last_ >= askInterval;
}

void consentThrottle::asked(clock::time_point now) noexcept { last_ = now; }
