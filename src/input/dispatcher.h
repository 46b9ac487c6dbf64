// Executes validated input events one at a time through the backend slots: the dispatcher
// object, and the process's one instance behind dispatchEvent and clickAt.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <system_error>

#include "input/backend.h"
#include "input/event.h"

// Holds the input lock, the held button and the backend slots that events reach. The process
// has one (processDispatcher); tests build their own.
class inputDispatcher {
 public:
  inputDispatcher() = default;
  explicit inputDispatcher(inputBackend backend);

  inputDispatcher(const inputDispatcher&) = delete;
  inputDispatcher& operator=(const inputDispatcher&) = delete;

  // Replaces the slots. Called before events are dispatched: the slots are read without a lock.
  void install(inputBackend backend);
  const inputBackend& backend() const noexcept;

  // Runs one validated event under the input lock and returns the backend's (or the chord
  // parser's) error unchanged. Waiting for the lock and a click's pauses are blocking calls
  // (base/blocking.h).
  std::error_code dispatchEvent(const inputEvent& event);

  // Presses, pauses 30 ms and releases. Called by dispatchEvent with the input lock held.
  std::error_code clickAt(double x, double y, const std::string& button, std::int64_t count);

  // For the end of the process: releases the held button through releaseButton, under the
  // input lock, so that no event runs in between; an event that holds the lock is waited for at
  // most `wait`, and then nothing is released (std::errc::timed_out). An empty slot releases
  // nothing and is no error. From then on the dispatcher runs no event: each later one fails
  // with std::errc::operation_canceled and calls nothing, so nothing is pressed anew before
  // the process is gone.
  std::error_code releaseHeldInput(std::chrono::milliseconds wait);

 private:
  // Serialises all input and guards heldButton.
  std::mutex inputMu;
  // Set by releaseHeldInput.
  std::atomic<bool> closed{false};
  // The button of the last successful "down" not yet matched by an "up"; empty when none.
  std::string heldButton;
  inputBackend slots;
};

// The process's dispatcher, created on first use and never destroyed: connection threads may
// still dispatch while the process ends.
inputDispatcher& processDispatcher();

// processDispatcher().dispatchEvent(event).
std::error_code dispatchEvent(const inputEvent& event);

// processDispatcher().clickAt(...), with its input lock held.
std::error_code clickAt(double x, double y, const std::string& button, std::int64_t count);

// processDispatcher().releaseHeldInput, waiting at most one second for a running event. The
// process calls it as it ends, through the quit route or when the page listener stops.
std::error_code releaseHeldInput();
