// One helper per user on Linux: a listening socket in the abstract namespace, named after the
// product, the user id and the helper port. The kernel drops the name with the process, so a
// copy that died leaves nothing behind. Abstract names are shared by every user of the network
// namespace, so both ends check the other's user id.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <boost/asio/local/stream_protocol.hpp>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "app/single_instance.h"

namespace {

using stream = boost::asio::local::stream_protocol;
using clock_type = std::chrono::steady_clock;

// How long a running copy has to acknowledge before it counts as absent.
constexpr std::chrono::milliseconds handOverWait{2000};
constexpr char acknowledged = '1';

// The claimed listener, or -1: kept for the process's life.
int claimed = -1;

sockaddr_un abstractAddress(std::uint16_t helperPort, socklen_t& length) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string name =
      "kestrova-helper-" + std::to_string(::getuid()) + "-" + std::to_string(helperPort);
  // sun_path[0] stays '\0': the abstract namespace, no file in the file system.
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  return address;
}

bool peerIsThisUser(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::getuid();
}

// Connects to the name's holder and waits for its acknowledgement: true when a helper of this
// user will show its page.
bool askHolderToShowItsPage(const sockaddr_un& address, socklen_t length) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    return false;
  }
  bool shown = false;
  // A full backlog (EAGAIN) means a holder that does not accept: absent, like one that does
  // not answer.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 &&
      peerIsThisUser(fd)) {
    const auto deadline = clock_type::now() + handOverWait;
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now());
      if (left.count() <= 0) {
        break;
      }
      pollfd ready{fd, POLLIN, 0};
      const int n = ::poll(&ready, 1, static_cast<int>(left.count()));
      if (n < 0 && errno == EINTR) {
        continue;
      }
      char reply = 0;
      shown = n == 1 && ::recv(fd, &reply, 1, 0) == 1 && reply == acknowledged;
      break;
    }
  }
  ::close(fd);
  return shown;
}

void acceptNext(const std::shared_ptr<stream::acceptor>& acceptor,
                const std::shared_ptr<std::function<void()>>& showPage) {
  acceptor->async_accept([acceptor, showPage](const boost::system::error_code& ec,
                                              stream::socket peer) {
    if (ec) {
      // A failure of the listener itself would repeat at once; later starts then wait out
      // their 2 s and start as they always did.
      if (ec != boost::asio::error::connection_aborted &&
          ec != boost::asio::error::no_descriptors && ec != boost::asio::error::no_buffer_space) {
        return;
      }
    } else if (peerIsThisUser(peer.native_handle())) {
      // One byte into an empty socket buffer does not block.
      const char reply = acknowledged;
      if (::send(peer.native_handle(), &reply, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1) {
        (*showPage)();
      }
    }
    acceptNext(acceptor, showPage);
  });
}

}  // namespace

void handOverOrClaim(std::uint16_t helperPort) {
  socklen_t length = 0;
  const sockaddr_un address = abstractAddress(helperPort, length);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return;
  }
  // Binding first: of two copies started at once, exactly one holds the name.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 &&
      ::listen(fd, 16) == 0) {
    claimed = fd;
    return;
  }
  const bool taken = errno == EADDRINUSE;
  ::close(fd);
  if (taken && askHolderToShowItsPage(address, length)) {
    std::_Exit(0);
  }
  // Held by another user, or by a copy that did not answer: this one starts without the name.
}

void serveHandOvers(boost::asio::io_context& loop, std::function<void()> showPage) {
  if (claimed < 0) {
    return;
  }
  auto acceptor = std::make_shared<stream::acceptor>(loop);
  boost::system::error_code ec;
  acceptor->assign(stream(), std::exchange(claimed, -1), ec);
  if (ec) {
    return;
  }
  acceptNext(acceptor, std::make_shared<std::function<void()>>(std::move(showPage)));
}
