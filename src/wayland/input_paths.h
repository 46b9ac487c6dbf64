// The ways into a Linux desktop session's input, tried in order on each event that finds none
// open: X11's XTEST, a wlroots compositor's virtual devices, and whatever comes after them.
#pragma once

#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "input/backend.h"

// One way in. open answers {} when the path is open now (it may open a connection for that),
// errInjectionUnsupported when this session does not offer the path, so that the next one is
// tried, and any other error as the event's own answer. isOpen says whether the path that
// opened is still open; once it is not, the next event chooses again.
struct inputPath {
  std::string name;
  std::function<std::error_code()> open;
  std::function<bool()> isOpen;
  inputBackend operations;
};

// Chooses among paths, first offered first; used from the input thread only.
class inputPathChooser {
 public:
  explicit inputPathChooser(std::vector<inputPath> paths);

  // The path for the next event: the one chosen last while it is open, else the first that
  // opens. errInjectionUnsupported when no path is offered, or the error of the first path
  // that is offered but fails to open.
  std::error_code choose(const inputPath*& out);

  // Slots that choose a path and call its operation. An empty slot of the path chosen answers
  // errInjectionUnsupported; releaseButton releases nothing when no path is open. The chooser
  // must outlive them.
  inputBackend backend();

 private:
  std::vector<inputPath> paths_;
  const inputPath* chosen_ = nullptr;
};
