// The process-wide backend slots: written by the platform's start-up step (and by tests), read
// by the dispatcher.
#include "input/backend.h"

#include <utility>

namespace {

// Created on first use rather than at namespace scope: the Windows backend installs itself
// from a static initialiser in another file, and std::function cannot be constant-initialised,
// so a namespace-scope object might not yet be constructed (or be constructed afterwards,
// wiping the slots) when that initialiser runs.
inputBackend& slots() {
  static inputBackend backend;
  return backend;
}

}  // namespace

void installBackend(inputBackend backend) { slots() = std::move(backend); }

const inputBackend& installedBackend() { return slots(); }
