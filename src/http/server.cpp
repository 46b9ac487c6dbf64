// Listening: accepts connections on the event loop and serves each on a strand of its own.
#include "http/server.h"

#include <algorithm>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>

#include "http/socket_connection.h"

namespace http {

namespace {

// Failures that pass: a connection reset before it was accepted, or a shortage of
// descriptors or memory that another connection's end will relieve.
bool isTemporary(const boost::system::error_code& ec) {
  namespace error = boost::asio::error;
  return ec == error::connection_aborted || ec == error::interrupted ||
         ec == error::no_descriptors || ec == error::no_buffer_space || ec == error::no_memory ||
         ec == error::try_again || ec == std::errc::too_many_files_open_in_system;
}

constexpr auto firstPause = std::chrono::milliseconds(5);
constexpr auto longestPause = std::chrono::seconds(1);

}  // namespace

// The accepting side of a server, on a strand of its own.
class listening final : public std::enable_shared_from_this<listening> {
 public:
  listening(tcp::acceptor listener, handler h, serverOptions options,
            std::function<void(std::error_code)> ended)
      : strand_(boost::asio::make_strand(listener.get_executor())),
        acceptor_(std::move(listener)),
        pause_(strand_),
        handler_(std::make_shared<const handler>(std::move(h))),
        options_(options),
        ended_(std::move(ended)) {}

  void start() {
    // A connection's end frees a descriptor: accepting paused for want of one goes on.
    const std::weak_ptr<listening> weak = weak_from_this();
    connections_ = std::make_shared<connectionSet>([weak] {
      if (const auto self = weak.lock()) {
        boost::asio::post(self->strand_, [self] { self->pause_.cancel(); });
      }
    });
    boost::asio::post(strand_, [self = shared_from_this()] { self->accept(); });
  }

  void stop() {
    boost::asio::post(strand_, [self = shared_from_this()] {
      self->stopped_ = true;
      boost::system::error_code ignored;
      self->acceptor_.close(ignored);
      self->pause_.cancel();
    });
    connections_->closeAll();
  }

 private:
  void accept() {
    if (stopped_) {
      return;
    }
    acceptor_.async_accept(
        boost::asio::make_strand(acceptor_.get_executor()),
        boost::asio::bind_executor(
            strand_,
            [self = shared_from_this()](const boost::system::error_code& ec, tcp::socket socket) {
              self->accepted(ec, std::move(socket));
            }));
  }

  void accepted(const boost::system::error_code& ec, tcp::socket socket) {
    if (stopped_) {
      return;
    }
    if (ec) {
      if (isTemporary(ec)) {
        waitAndAccept();
      } else if (ended_) {
        ended_(ec);
      }
      return;
    }
    nextPause_ = firstPause;
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    std::make_shared<socketConnection>(std::move(socket), handler_, options_, connections_)
        ->start();
    accept();
  }

  // The listener stays ready while the shortage lasts: accepting again at once would spin.
  void waitAndAccept() {
    pause_.expires_after(nextPause_);
    nextPause_ = std::min<std::chrono::steady_clock::duration>(nextPause_ * 2, longestPause);
    pause_.async_wait(
        [self = shared_from_this()](const boost::system::error_code&) { self->accept(); });
  }

  boost::asio::strand<tcp::acceptor::executor_type> strand_;
  tcp::acceptor acceptor_;
  boost::asio::steady_timer pause_;
  std::chrono::steady_clock::duration nextPause_ = firstPause;
  const std::shared_ptr<const handler> handler_;
  const serverOptions options_;
  const std::function<void(std::error_code)> ended_;
  std::shared_ptr<connectionSet> connections_;
  bool stopped_ = false;
};

server::server(tcp::acceptor listener, handler h, serverOptions options,
               std::function<void(std::error_code)> ended)
    : listening_(std::make_shared<listening>(std::move(listener), std::move(h), options,
                                             std::move(ended))) {
  listening_->start();
}

server::~server() { stop(); }

void server::stop() { listening_->stop(); }

}  // namespace http
