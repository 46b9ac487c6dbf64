// The backend of builds whose platform has no input injection: every operation reports
// errInjectionUnsupported, which the input endpoint answers with 501.
#include <cstdint>
#include <string>
#include <vector>

#include "input/backend.h"
#include "input/errors.h"

void installPlatformBackend() {
  installBackend({
      .injectMove = [](double, double, const std::string&) { return errInjectionUnsupported; },
      .injectButton = [](double, double, const std::string&, bool,
                         std::int64_t) { return errInjectionUnsupported; },
      .injectWheel = [](double, double, double) { return errInjectionUnsupported; },
      .injectKeys = [](const std::vector<std::string>&) { return errInjectionUnsupported; },
      .injectText = [](const std::string&) { return errInjectionUnsupported; },
      .releaseButton = [](const std::string&) { return errInjectionUnsupported; },
  });
}
