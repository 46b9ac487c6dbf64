// The probe's own connection, on the sockets Xlib would use.
#include "x11/server_probe.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <thread>

namespace {

using clock = std::chrono::steady_clock;

// The set-up request with a protocol version no server speaks (0.0) and no authorisation: the
// server refuses it at once. A successful set-up would make the probe a client of the server,
// and its leaving would reset a server that has no other (Xvfb without -noreset).
constexpr unsigned char setupRequest[12] = {'l', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

int millisecondsLeft(clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// A connected socket, or -1 with errno set; EAGAIN when the deadline passed with the server's
// queue of connections full.
int connectBy(const sockaddr_un& address, socklen_t length, clock::time_point deadline) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return -1;
  }
  for (;;) {
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) {
      return fd;
    }
    // A Unix socket whose queue is full refuses a non-blocking connection for now.
    if (errno == EINTR || (errno == EAGAIN && clock::now() < deadline)) {
      if (errno == EAGAIN) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      continue;
    }
    const int saved = errno;
    close(fd);
    errno = saved;
    return -1;
  }
}

int connectAbstract(const std::string& name, clock::time_point deadline) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (name.size() + 1 > sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  return connectBy(
      address, static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size()), deadline);
}

int connectFile(const std::string& path, clock::time_point deadline) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(address.sun_path, path.data(), path.size());
  return connectBy(address, sizeof address, deadline);
}

}  // namespace

probeResult probeXServer(const localDisplay& where, std::chrono::milliseconds wait) {
  const clock::time_point deadline = clock::now() + wait;
  // libxcb goes on to the file only when the abstract socket is missing or refuses.
  int fd = connectAbstract(where.abstractName, deadline);
  if (fd < 0 && (errno == ENOENT || errno == ECONNREFUSED)) {
    fd = connectFile(where.path, deadline);
  }
  if (fd < 0) {
    return errno == EAGAIN ? probeResult::silent : probeResult::unreachable;
  }
  probeResult result = probeResult::silent;
  // Twelve bytes fit any socket's buffer: the send does not wait.
  if (send(fd, setupRequest, sizeof setupRequest, MSG_NOSIGNAL) != sizeof setupRequest) {
    result = probeResult::answered;  // the server closed it: Xlib will say what that means
  } else {
    pollfd watched{fd, POLLIN, 0};
    int ready = 0;
    do {
      ready = poll(&watched, 1, millisecondsLeft(deadline));
    } while (ready < 0 && errno == EINTR);
    if (ready > 0) {
      result = probeResult::answered;
    }
  }
  close(fd);
  return result;
}
