// The process-wide backend slots, kept by the process's dispatcher: written by the platform's
// start-up step in main (and by tests), read by the dispatcher.
#include "input/backend.h"

#include <utility>

#include "input/dispatcher.h"

void installBackend(inputBackend backend) { processDispatcher().install(std::move(backend)); }

const inputBackend& installedBackend() { return processDispatcher().backend(); }
