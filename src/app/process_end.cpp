// The end of the process: held input released, then an immediate exit.
#include "app/process_end.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "input/dispatcher.h"

void endProcess() {
  // Without the release, a quit in the middle of a remote drag would leave the button down in
  // the system, and the local mouse would drag until something sent an "up".
  static std::once_flag once;
  std::call_once(once, [] {
    static_cast<void>(releaseHeldInput());
    std::fflush(stderr);
    std::_Exit(0);
  });
  std::_Exit(0);  // not reached: the first caller has ended the process
}
