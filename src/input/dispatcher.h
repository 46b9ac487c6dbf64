// Executes validated input events one at a time, in the order in which they are submitted, on
// one input thread: the dispatcher object, and the process's one instance.
#pragma once

#include <atomic>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <system_error>

#include "input/backend.h"
#include "input/event.h"

// The input thread, the held button and the backend slots that events reach. Every backend
// call runs on the input thread, so a backend's state needs no lock of its own; the queue of
// that one thread is the input lock: an event's pauses are plain sleeps there and hold back
// every event behind it, and no other thread ever waits for one. The process has one
// (processDispatcher); tests build their own.
class inputDispatcher {
 public:
  inputDispatcher();
  explicit inputDispatcher(inputBackend backend);
  // Events still queued are dropped without running or answering.
  ~inputDispatcher();

  inputDispatcher(const inputDispatcher&) = delete;
  inputDispatcher& operator=(const inputDispatcher&) = delete;

  // Replaces the slots. Called while no event is queued or running.
  void install(inputBackend backend);
  const inputBackend& backend() const noexcept;

  // Queues event behind every event submitted before it and returns at once; done is called
  // on the input thread with the result once the event has run: the backend's (or the chord
  // parser's) error unchanged. After releaseHeldInput the event does not run, and done gets
  // std::errc::operation_canceled.
  void submit(inputEvent event, std::function<void(std::error_code)> done);

  // Submits event and waits for its result: for a caller that may wait, never the input
  // thread itself (which would wait for ever) nor a thread that serves connections.
  std::error_code dispatchAndWait(const inputEvent& event);

  // Runs one event now. On the input thread, or in a test that submits nothing meanwhile.
  std::error_code dispatchEvent(const inputEvent& event);

  // Presses, pauses 30 ms and releases. Called by dispatchEvent.
  std::error_code clickAt(double x, double y, const std::string& button, std::int64_t count);

  // For the end of the process, from any thread but the input thread: no event runs any more
  // (those still queued end at once with std::errc::operation_canceled), and the held button
  // is released through releaseButton right after the event that is running. Waits for that
  // at most `wait`, then gives up with std::errc::timed_out (the release still comes once that
  // event ends, if the process is still there). An empty slot releases nothing and is no error.
  std::error_code releaseHeldInput(std::chrono::milliseconds wait);
  // The stop flag, set once releaseHeldInput has begun: no event is started any more, and a
  // long event under way (a text) checks it between its steps and stops there, letting go of
  // what it pressed. Backends are given it at start-up.
  const std::atomic<bool>& stopFlag() const noexcept { return stopping; }

 private:
  std::error_code runQueued(const inputEvent& event);

  // Set by releaseHeldInput.
  std::atomic<bool> stopping{false};
  // The button of the last successful "down" not yet matched by an "up"; empty when none.
  // Input thread only.
  std::string heldButton;
  inputBackend slots;
  // The input thread; last, so that it is joined before the rest goes.
  boost::asio::thread_pool inputThread{1};
};

// The process's dispatcher, created on first use and never destroyed: the process ends with
// its input thread still there.
inputDispatcher& processDispatcher();

// processDispatcher().submit(event, done).
void submitEvent(inputEvent event, std::function<void(std::error_code)> done);

// processDispatcher().dispatchAndWait(event).
std::error_code dispatchEvent(const inputEvent& event);

// processDispatcher().releaseHeldInput, waiting at most one second for a running event. The
// process calls it as it ends, through the quit route or when the page listener stops.
std::error_code releaseHeldInput();
