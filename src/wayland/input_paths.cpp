// Choosing the path of the session's input.
#include "wayland/input_paths.h"

#include <cstdint>
#include <utility>

#include "input/errors.h"

namespace {

// Calls the slot of the chosen path that member names with args.
template <typename Slot, typename... Args>
std::error_code through(inputPathChooser& chooser, Slot inputBackend::*member, Args&&... args) {
  const inputPath* path = nullptr;
  if (std::error_code err = chooser.choose(path)) {
    return err;
  }
  const Slot& slot = path->operations.*member;
  if (!slot) {
    return errInjectionUnsupported;
  }
  return slot(std::forward<Args>(args)...);
}

}  // namespace

inputPathChooser::inputPathChooser(std::vector<inputPath> paths) : paths_(std::move(paths)) {}

std::error_code inputPathChooser::choose(const inputPath*& out) {
  if (chosen_ != nullptr && chosen_->isOpen()) {
    out = chosen_;
    return {};
  }
  chosen_ = nullptr;
  for (const inputPath& path : paths_) {
    const std::error_code err = path.open();
    if (errorIs(err, errInjectionUnsupported)) {
      continue;
    }
    if (err) {
      return err;
    }
    chosen_ = out = &path;
    return {};
  }
  return errInjectionUnsupported;
}

inputBackend inputPathChooser::backend() {
  inputBackend backend;
  backend.injectMove = [this](double x, double y, const std::string& held) {
    return through(*this, &inputBackend::injectMove, x, y, held);
  };
  backend.injectButton = [this](double x, double y, const std::string& button, bool down,
                                std::int64_t count) {
    return through(*this, &inputBackend::injectButton, x, y, button, down, count);
  };
  backend.injectWheel = [this](double x, double y, double deltaY) {
    return through(*this, &inputBackend::injectWheel, x, y, deltaY);
  };
  backend.injectKeys = [this](const std::vector<std::string>& keys) {
    return through(*this, &inputBackend::injectKeys, keys);
  };
  backend.injectText = [this](const std::string& text) {
    return through(*this, &inputBackend::injectText, text);
  };
  backend.releaseButton = [this](const std::string& button) -> std::error_code {
    // Held only through a path that is open; a path lost since holds nothing any more.
    if (chosen_ == nullptr || !chosen_->isOpen() || !chosen_->operations.releaseButton) {
      return {};
    }
    return chosen_->operations.releaseButton(button);
  };
  return backend;
}
