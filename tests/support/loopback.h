// Loopback servers and a raw client for integration tests: bytes in, bytes out.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "http/server.h"
#include "support/free_port.h"
#include "support/replies.h"
#include "support/sync_io.h"

namespace testing_support {

// An io_context run by threads of its own for as long as it lives: a scope guard that, once
// the servers on it have stopped, waits for their work to end and joins the threads. Two
// threads, so that what the servers do on their strands is also seen from more than one.
class eventLoop {
 public:
  explicit eventLoop(int threads = 2) {
    for (int i = 0; i < threads; ++i) {
      threads_.emplace_back([this] { io_.run(); });
    }
  }
  ~eventLoop() {
    work_.reset();
    for (std::thread& t : threads_) {
      t.join();
    }
  }
  eventLoop(const eventLoop&) = delete;
  eventLoop& operator=(const eventLoop&) = delete;

  boost::asio::io_context& io() { return io_; }

 private:
  boost::asio::io_context io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_{
      io_.get_executor()};
  std::vector<std::thread> threads_;
};

// Serves h on 127.0.0.1 at a port the system chooses for as long as it lives: a scope guard
// that stops the server and joins its threads when the test is done with it.
class loopbackServer {
 public:
  // threads: how many threads run the server's loop.
  explicit loopbackServer(http::handler h, http::serverOptions options = {}, int threads = 2)
      : loop_(threads) {
    http::tcp::acceptor acceptor(loop_.io());
    if (http::bindListener(acceptor, "127.0.0.1", 0)) {
      return;
    }
    port_ = acceptor.local_endpoint().port();
    server_.emplace(std::move(acceptor), std::move(h), options);
  }
  ~loopbackServer() {
    if (server_) {
      server_->stop();
    }
  }
  loopbackServer(const loopbackServer&) = delete;
  loopbackServer& operator=(const loopbackServer&) = delete;

  // The port served, or 0 when the server could not start.
  std::uint16_t port() const { return port_; }

 private:
  eventLoop loop_;  // first: its threads are joined after the server has stopped
  std::optional<http::server> server_;
  std::uint16_t port_ = 0;
};

// One client connection with a bounded wait on every read.
class client {
 public:
  // receiveBuffer, when positive, is the socket's receive buffer size.
  explicit client(std::uint16_t port, std::chrono::milliseconds wait = std::chrono::seconds(10),
                  int receiveBuffer = 0)
      : wait_(wait) {
    boost::system::error_code ec;
    socket_.open(http::tcp::v4(), ec);
    if (receiveBuffer > 0) {
      socket_.set_option(boost::asio::socket_base::receive_buffer_size(receiveBuffer), ec);
    }
    socket_.connect({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
    connected_ = !ec;
  }

  bool connected() const { return connected_; }
  bool send(std::string_view bytes) {
    boost::system::error_code ec;
    return boost::asio::write(socket_, boost::asio::buffer(bytes), ec) == bytes.size() && !ec;
  }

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
    bool timedOut = false;
    return readSome(&c, 1, timedOut) == 0 && !timedOut;
  }

 private:
  bool fill() {
    char chunk[4096];
    bool timedOut = false;
    const std::size_t n = readSome(chunk, sizeof chunk, timedOut);
    buffered_.append(chunk, n);
    return n > 0;
  }

  // Reads what comes within the wait: 0 at the end of the stream, on a failure, or when the
  // wait passed (timedOut).
  std::size_t readSome(char* p, std::size_t n, bool& timedOut) {
    std::size_t got = 0;
    bool done = false;
    socket_.async_read_some(boost::asio::buffer(p, n),
                            [&](const boost::system::error_code&, std::size_t k) {
                              got = k;
                              done = true;
                            });
    io_.restart();
    io_.run_for(wait_);
    if (!done) {
      timedOut = true;
      boost::system::error_code ignored;
      socket_.cancel(ignored);
      io_.restart();
      io_.run();  // the cancelled read ends
    }
    return got;
  }

  boost::asio::io_context io_;
  http::tcp::socket socket_{io_};
  std::chrono::milliseconds wait_;
  bool connected_ = false;
  std::string buffered_;
};

}  // namespace testing_support
