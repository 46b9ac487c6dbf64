// A connection served on an accepted TCP socket by the event loop.
#include "http/socket_connection.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <utility>
#include <vector>

namespace http {

bool connectionSet::add(const std::shared_ptr<socketConnection>& c,
                        std::list<std::weak_ptr<socketConnection>>::iterator& at) {
  const std::lock_guard lock(mu_);
  if (closed_) {
    return false;
  }
  at = live_.insert(live_.end(), c);
  return true;
}

void connectionSet::remove(std::list<std::weak_ptr<socketConnection>>::iterator at) {
  const std::lock_guard lock(mu_);
  live_.erase(at);
}

void connectionSet::connectionEnded() const {
  if (ended_) {
    ended_();
  }
}

void connectionSet::closeAll() {
  std::vector<std::shared_ptr<socketConnection>> open;
  {
    const std::lock_guard lock(mu_);
    closed_ = true;
    for (const auto& weak : live_) {
      if (auto c = weak.lock()) {
        open.push_back(std::move(c));
      }
    }
  }
  for (const auto& c : open) {
    c->close();
  }
}

socketConnection::socketConnection(tcp::socket socket, std::shared_ptr<const handler> h,
                                   serverOptions options, std::shared_ptr<connectionSet> set)
    : socket_(std::move(socket)),
      timer_(socket_.get_executor()),
      handler_(std::move(h)),
      options_(options),
      set_(std::move(set)) {}

socketConnection::~socketConnection() {
  if (listed_) {
    set_->remove(inSet_);
  }
}

void socketConnection::start() {
  // The courier holds the connection only weakly: the connection holds the courier.
  const std::weak_ptr<socketConnection> weak = weak_from_this();
  conn_.emplace(stream_, *handler_, options_, [weak](replyFiller fill) {
    if (const auto self = weak.lock()) {
      boost::asio::post(self->socket_.get_executor(), [self, fill = std::move(fill)]() mutable {
        self->resume(std::move(fill));
      });
    }
  });
  listed_ = set_->add(shared_from_this(), inSet_);
  boost::asio::post(socket_.get_executor(), [self = shared_from_this()] {
    if (!self->listed_) {
      self->end();
      return;
    }
    self->drive();
  });
}

void socketConnection::close() {
  boost::asio::post(socket_.get_executor(), [self = shared_from_this()] { self->end(); });
}

void socketConnection::drive() {
  if (ended_) {
    return;
  }
  const connection::wants next = conn_->advance();
  if (stream_.outgoing().empty()) {
    proceed(next);
    return;
  }
  boost::asio::async_write(
      socket_, boost::asio::buffer(stream_.outgoing()),
      [self = shared_from_this(), next](const boost::system::error_code& ec, std::size_t) {
        self->stream_.outgoing().clear();
        if (ec) {
          self->end();  // the peer has gone
          return;
        }
        self->proceed(next);
      });
}

void socketConnection::proceed(connection::wants next) {
  if (ended_) {
    return;
  }
  if (stream_.shutdownAsked() && !shutDown_) {
    shutDown_ = true;
    boost::system::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
  }
  switch (next) {
    case connection::wants::read:
      readSome();
      break;
    case connection::wants::write:  // what was in the way has been written
      drive();
      break;
    case connection::wants::yield:
      boost::asio::post(socket_.get_executor(), [self = shared_from_this()] { self->drive(); });
      break;
    case connection::wants::reply:
      if (arrivedReply_) {
        takeReply(*std::exchange(arrivedReply_, std::nullopt));
      } else {
        awaitingReply_ = shared_from_this();
      }
      break;
    case connection::wants::done:
      end();
      break;
  }
}

void socketConnection::readSome() {
  const unsigned wait = ++waits_;
  const auto deadline = conn_->deadline();
  if (deadline) {
    timer_.expires_at(*deadline);
    timer_.async_wait([self = shared_from_this(), wait](const boost::system::error_code& ec) {
      if (!ec && wait == self->waits_ && !self->ended_) {
        boost::system::error_code ignored;
        self->socket_.cancel(ignored);  // the read ends, and the stream says the time is up
      }
    });
  }
  socket_.async_read_some(stream_.readRoom(),
                          [self = shared_from_this(), timed = deadline.has_value()](
                              const boost::system::error_code& ec, std::size_t n) {
                            ++self->waits_;
                            if (timed) {
                              self->timer_.cancel();
                            }
                            self->stream_.delivered(n, ec);
                            self->drive();
                          });
}

void socketConnection::resume(replyFiller fill) {
  if (ended_) {
    return;  // the reply has nobody to go to
  }
  if (!awaitingReply_) {
    // The reply came while what was answered before it is still being written.
    arrivedReply_ = std::move(fill);
    return;
  }
  const auto hold = std::move(awaitingReply_);
  takeReply(fill);
}

void socketConnection::takeReply(const replyFiller& fill) {
  conn_->resume(fill);
  drive();
}

void socketConnection::end() {
  if (ended_) {
    return;
  }
  ended_ = true;
  awaitingReply_.reset();
  timer_.cancel();
  boost::system::error_code ignored;
  socket_.close(ignored);
  set_->connectionEnded();
}

}  // namespace http
