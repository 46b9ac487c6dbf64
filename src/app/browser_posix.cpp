// Opening the browser on Linux: xdg-open, found on the search path.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string_view>

#include "app/browser.h"
#include "app/descriptor_limit.h"

extern char** environ;

namespace {

// The first executable name on PATH, found before the fork: after it the child may make only
// system calls.
std::string findOnPath(std::string_view name) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/usr/bin:/bin";
  for (;;) {
    const std::size_t colon = dirs.find(':');
    std::string dir(dirs.substr(0, colon));
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + std::string(name);
    if (::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    if (colon == std::string_view::npos) {
      return {};
    }
    dirs.remove_prefix(colon + 1);
  }
}

// In the child: no descriptor of the parent's but the three standard ones, on the null
// device. Without this the child would hold the servers' sockets, and keep the helper port
// from being bound again while it runs.
void closeInheritedDescriptors() noexcept {
  const int null = ::open("/dev/null", O_RDWR);
  for (int fd = 0; fd <= 2; ++fd) {
    ::dup2(null, fd);
  }
  if (::close_range(3, ~0U, 0) != 0) {
    rlimit limit{};
    const rlim_t last =
        ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? std::min<rlim_t>(limit.rlim_cur, 1 << 20) : 1024;
    for (rlim_t fd = 3; fd < last; ++fd) {
      ::close(static_cast<int>(fd));
    }
  }
}

// In the child: every signal at its default action and none blocked, as a program started
// from a shell has them; a blocked mask and ignored signals would outlive execve.
void restoreSignalsInChild() noexcept {
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) {
    ::sigaction(signal, &defaults, nullptr);  // fails harmlessly for SIGKILL and SIGSTOP
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

}  // namespace

void openBrowser(const std::string& url) {
  const std::string program = findOnPath("xdg-open");
  if (program.empty()) {
    return;
  }
  char name[] = "xdg-open";
  std::string address = url;
  char* argv[] = {name, address.data(), nullptr};
  // fork rather than posix_spawn: the child gets the descriptor limit the helper started with,
  // which no spawn attribute can set. Forked twice, and the first child waited for at once,
  // so that the browser's launcher is nobody's zombie: it belongs to init once its parent is
  // gone.
  const pid_t child = ::fork();
  if (child == 0) {
    if (::fork() == 0) {
      restoreDescriptorLimitInChild();
      restoreSignalsInChild();
      closeInheritedDescriptors();
      ::execve(program.c_str(), argv, environ);
    }
    ::_exit(127);
  }
  if (child > 0) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }
}
