// The end of the process: held input released, then an immediate exit.
#include "app/process_end.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "input/dispatcher.h"

namespace {

// Without the release, a quit in the middle of a remote drag would leave the button down in
// the system, and the local mouse would drag until something sent an "up".
void releaseOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    static_cast<void>(releaseHeldInput());
    std::fflush(stderr);
  });
}

}  // namespace

void endProcess() {
  releaseOnce();
  std::_Exit(0);
}

void endProcessBySignal(int signal) {
  releaseOnce();
  std::signal(signal, SIG_DFL);
  std::raise(signal);
  std::_Exit(128 + signal);  // a signal whose default action does not end the process
}
