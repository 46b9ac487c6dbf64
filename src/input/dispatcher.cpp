// Executes validated input events one at a time on the input thread: the queue, the held
// button and the timing of clicks and double clicks.
#include "input/dispatcher.h"

#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <thread>
#include <utility>
#include <vector>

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

inputDispatcher::inputDispatcher() = default;

inputDispatcher::inputDispatcher(inputBackend backend) : slots(std::move(backend)) {}

inputDispatcher::~inputDispatcher() {
  inputThread.stop();
  inputThread.join();
}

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

void inputDispatcher::submit(inputEvent event, std::function<void(std::error_code)> done) {
  boost::asio::post(inputThread, [this, event = std::move(event), done = std::move(done)] {
    const std::error_code result = runQueued(event);
    if (done) {
      done(result);
    }
  });
}

std::error_code inputDispatcher::dispatchAndWait(const inputEvent& event) {
  std::future<std::error_code> result = boost::asio::post(
      inputThread, boost::asio::use_future([this, &event] { return runQueued(event); }));
  return result.get();
}

std::error_code inputDispatcher::runQueued(const inputEvent& event) {
  if (stopping.load()) {
    return std::make_error_code(std::errc::operation_canceled);
  }
  // The input thread outlives every event: what one throws (memory running out) is its
  // failure, not the thread's end.
  try {
    return dispatchEvent(event);
  } catch (const std::exception&) {
    return std::make_error_code(std::errc::not_enough_memory);
  }
}

std::error_code inputDispatcher::dispatchEvent(const inputEvent& event) {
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
  // Set first, so that what is queued ends at once and the release follows the running event.
  stopping.store(true);
  std::future<std::error_code> released =
      boost::asio::post(inputThread, boost::asio::use_future([this]() -> std::error_code {
                          if (heldButton.empty() || !slots.releaseButton) {
                            return {};
                          }
                          return slots.releaseButton(std::exchange(heldButton, {}));
                        }));
  // A running event (a long text, a click's pause) ends within its own bound; waiting longer
  // than that for it would only keep the process from ending.
  if (released.wait_for(wait) != std::future_status::ready) {
    return std::make_error_code(std::errc::timed_out);
  }
  return released.get();
}

inputDispatcher& processDispatcher() {
  static auto* const dispatcher = new inputDispatcher;
  return *dispatcher;
}

void submitEvent(inputEvent event, std::function<void(std::error_code)> done) {
  processDispatcher().submit(std::move(event), std::move(done));
}

std::error_code dispatchEvent(const inputEvent& event) {
  return processDispatcher().dispatchAndWait(event);
}

std::error_code releaseHeldInput() {
  return processDispatcher().releaseHeldInput(std::chrono::seconds(1));
}
