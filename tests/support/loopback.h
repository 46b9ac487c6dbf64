// Loopback servers and a raw client for integration tests: bytes in, bytes out.
#pragma once

#include <atomic>
#include <boost/asio/connect.hpp>
#include <chrono>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>

#include "http/server.h"
#include "support/free_port.h"
#include "support/replies.h"

namespace testing_support {

// Serves h on 127.0.0.1 at a port the system chooses for as long as it lives: a scope guard
// that stops the server and joins its threads when the test is done with it.
class loopbackServer {
 public:
  explicit loopbackServer(http::handler h, http::serverOptions options = {}) {
    if (http::bindListener(acceptor_, "127.0.0.1", 0)) {
      return;
    }
    thread_ = std::jthread([this, h = std::move(h), options](std::stop_token stop) {
      ended_ = http::serve(acceptor_, h, options, stop, [this] { ready_.store(true); });
      finished_.store(true);
    });
    // Ready once its threads are up; polled, with a bound, for a machine under load.
    for (int i = 0; i < 10000 && !ready_.load() && !finished_.load(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (ready_.load()) {
      port_ = acceptor_.local_endpoint().port();
    }
  }
  ~loopbackServer() {
    if (thread_.joinable()) {
      thread_.request_stop();
      thread_.join();
    }
  }
  loopbackServer(const loopbackServer&) = delete;
  loopbackServer& operator=(const loopbackServer&) = delete;

  // The port served, or 0 when the server could not start.
  std::uint16_t port() const { return port_; }

 private:
  http::tcp::acceptor acceptor_{http::ioContext()};
  std::atomic<bool> ready_{false};
  std::atomic<bool> finished_{false};
  std::error_code ended_;
  std::uint16_t port_ = 0;
  std::jthread thread_;  // last: stopped and joined before the rest goes
};

// One client connection with a bounded wait on every read.
class client {
 public:
  explicit client(std::uint16_t port, std::chrono::milliseconds wait = std::chrono::seconds(10))
      : wait_(wait) {
    http::tcp::socket socket(http::ioContext());
    boost::system::error_code ec;
    socket.connect({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
    connected_ = !ec;
    stream_ = std::make_unique<http::socketStream>(std::move(socket), true);
  }

  // Takes a socket already connected, for instance one with its own buffer sizes.
  client(http::tcp::socket socket, std::chrono::milliseconds wait)
      : wait_(wait),
        connected_(socket.is_open()),
        stream_(std::make_unique<http::socketStream>(std::move(socket), true)) {}

  bool connected() const { return connected_; }
  bool send(std::string_view bytes) { return stream_->writeAll(bytes); }

  // Reads one reply: its header, then as many body bytes as Content-Length says (none for
  // 204 or a HEAD request). Returns what arrived, possibly less when the server closed.
  std::string readReply(bool head = false) {
    std::string out;
    std::size_t headerEnd;
    while ((headerEnd = buffered_.find("\r\n\r\n")) == std::string::npos) {
      if (!fill()) {
        out.swap(buffered_);
        return out;
      }
    }
    headerEnd += 4;
    std::size_t length = 0;
    const std::size_t at = buffered_.find("Content-Length: ");
    if (!head && at != std::string::npos && at < headerEnd) {
      length = std::stoul(buffered_.substr(at + 16));
    }
    while (buffered_.size() < headerEnd + length && fill()) {
    }
    out = buffered_.substr(0, std::min(buffered_.size(), headerEnd + length));
    buffered_.erase(0, out.size());
    return out;
  }

  // True when the server closed the connection within the wait, with nothing more sent.
  bool closedByServer() {
    if (!buffered_.empty()) {
      return false;
    }
    char c;
    std::error_code ec;
    stream_->setDeadline(http::byteStream::clock::now() + wait_);
    return stream_->read(&c, 1, ec) == 0 && ec != std::errc::timed_out;
  }

 private:
  bool fill() {
    char chunk[4096];
    std::error_code ec;
    stream_->setDeadline(http::byteStream::clock::now() + wait_);
    const std::size_t n = stream_->read(chunk, sizeof chunk, ec);
    buffered_.append(chunk, n);
    return n > 0;
  }

  std::chrono::milliseconds wait_;
  bool connected_ = false;
  std::unique_ptr<http::socketStream> stream_;
  std::string buffered_;
};

}  // namespace testing_support
