// The limit on open descriptors on POSIX: raised for the servers, given back to children.
#include <sys/resource.h>

#include "app/descriptor_limit.h"

namespace {
rlimit original{};
bool raised = false;
}  // namespace

void raiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) {
    return;
  }
  original = limit;
  limit.rlim_cur = limit.rlim_max;
  raised = ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

void restoreDescriptorLimitInChild() noexcept {
  if (raised) {
    ::setrlimit(RLIMIT_NOFILE, &original);
  }
}
