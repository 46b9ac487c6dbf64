// Executes validated input events one at a time: the input lock, the held button and the
// timing of clicks and double clicks.
#include "input/dispatcher.h"

#include <chrono>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "base/blocking.h"
#include "input/errors.h"
#include "input/keys.h"

namespace {

using namespace std::chrono_literals;

constexpr auto pressToRelease = 30ms;
constexpr auto betweenClicks = 60ms;

// Sleeps for at least d on the steady clock: a sleep may wake a little early on some
// platforms (timer-tick rounding on Windows), and a click shorter than its pause can be
// taken by the target for a tap.
void pauseAtLeast(std::chrono::steady_clock::duration d) {
  const base::scopedBlockingCall blocking;
  const auto deadline = std::chrono::steady_clock::now() + d;
  for (auto now = std::chrono::steady_clock::now(); now < deadline;
       now = std::chrono::steady_clock::now()) {
    std::this_thread::sleep_for(deadline - now);
  }
}

// Calls a slot; an empty one answers with an error instead of throwing bad_function_call.
template <typename Signature, typename... Args>
std::error_code call(const std::function<Signature>& op, Args&&... args) {
  if (!op) {
    return std::make_error_code(std::errc::function_not_supported);
  }
  return op(std::forward<Args>(args)...);
}

}  // namespace

inputDispatcher::inputDispatcher(inputBackend backend) : slots(std::move(backend)) {}

void inputDispatcher::install(inputBackend backend) { slots = std::move(backend); }

const inputBackend& inputDispatcher::backend() const noexcept { return slots; }

std::error_code inputDispatcher::clickAt(double x, double y, const std::string& button,
                                         std::int64_t count) {
  if (std::error_code err = call(slots.injectButton, x, y, button, true, count)) {
    return err;
  }
  pauseAtLeast(pressToRelease);
  return call(slots.injectButton, x, y, button, false, count);
}

std::error_code inputDispatcher::dispatchEvent(const inputEvent& event) {
  // Taken before the type is looked at, so even an event that calls nothing waits its turn.
  std::unique_lock lock(inputMu, std::try_to_lock);
  if (!lock.owns_lock()) {
    const base::scopedBlockingCall blocking;
    lock.lock();
  }
  if (closed.load()) {
    return std::make_error_code(std::errc::operation_canceled);
  }

  const std::string& type = event.Type;
  // Validation guarantees both coordinates for pointer events; other types never read them.
  const double x = event.X.value_or(0);
  const double y = event.Y.value_or(0);

  if (type == "move") {
    return call(slots.injectMove, x, y, heldButton);
  }
  if (type == "down") {
    std::error_code err = call(slots.injectButton, x, y, event.Button, true, std::int64_t{1});
    if (!err) {
      heldButton = event.Button;
    }
    return err;
  }
  if (type == "up") {
    std::error_code err = call(slots.injectButton, x, y, event.Button, false, std::int64_t{1});
    // Forgotten even when the release failed: the button's real state is then unknown, and a
    // stale name would drag every later move.
    if (heldButton == event.Button) {
      heldButton.clear();
    }
    return err;
  }
  if (type == "click") {
    return clickAt(x, y, event.Button, 1);
  }
  if (type == "dblclick") {
    if (std::error_code err = clickAt(x, y, event.Button, 1)) {
      return err;
    }
    pauseAtLeast(betweenClicks);
    return clickAt(x, y, event.Button, 2);
  }
  if (type == "wheel") {
    if (event.DeltaY == 0) {  // true for -0 as well
      return {};
    }
    return call(slots.injectWheel, x, y, event.DeltaY);
  }
  if (type == "key") {
    std::vector<std::string> keys;
    if (std::error_code err = parseKey(event.Key, keys)) {
      return err;
    }
    return call(slots.injectKeys, keys);
  }
  if (type == "text") {
    return call(slots.injectText, event.Text);
  }
  return make_error_code(validationErrc::invalidType);
}

std::error_code inputDispatcher::releaseHeldInput(std::chrono::milliseconds wait) {
  // A running event (a long text, a click's pause) ends within its own bound; waiting longer
  // than that for it would only keep the process from ending. Polled rather than a timed
  // mutex: that one's timed lock is invisible to the thread sanitizer, which then reports
  // every unlock, and a millisecond's delay matters nothing at the end of the process.
  std::unique_lock lock(inputMu, std::try_to_lock);
  if (!lock.owns_lock()) {
    const base::scopedBlockingCall blocking;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (!lock.try_lock()) {
      if (std::chrono::steady_clock::now() >= deadline) {
        closed.store(true);
        return std::make_error_code(std::errc::timed_out);
      }
      std::this_thread::sleep_for(1ms);
    }
  }
  closed.store(true);
  if (heldButton.empty() || !slots.releaseButton) {
    return {};
  }
  return slots.releaseButton(std::exchange(heldButton, {}));
}

inputDispatcher& processDispatcher() {
  static auto* const dispatcher = new inputDispatcher;
  return *dispatcher;
}

std::error_code dispatchEvent(const inputEvent& event) {
  return processDispatcher().dispatchEvent(event);
}

std::error_code clickAt(double x, double y, const std::string& button, std::int64_t count) {
  return processDispatcher().clickAt(x, y, button, count);
}

std::error_code releaseHeldInput() {
  return processDispatcher().releaseHeldInput(std::chrono::seconds(1));
}
