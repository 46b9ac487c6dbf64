// A connection served on an accepted TCP socket by the event loop, and the set of a server's
// connections that stopping it ends.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>

#include "http/connection.h"
#include "http/listener.h"
#include "http/socket_stream.h"

namespace http {

class socketConnection;

// The live connections of one server. Thread-safe.
class connectionSet {
 public:
  // ended is called, on the thread that ended it, after each connection has ended.
  explicit connectionSet(std::function<void()> ended) : ended_(std::move(ended)) {}

  // Takes c in; false once closeAll has run, and then c must end at once.
  bool add(const std::shared_ptr<socketConnection>& c,
           std::list<std::weak_ptr<socketConnection>>::iterator& at);
  void remove(std::list<std::weak_ptr<socketConnection>>::iterator at);
  void connectionEnded() const;
  // Ends every connection, and every one that is added from now on.
  void closeAll();

 private:
  std::mutex mu_;
  std::list<std::weak_ptr<socketConnection>> live_;
  bool closed_ = false;
  const std::function<void()> ended_;
};

// One accepted socket, served on its own strand (the socket's executor): bytes are read with
// async_read_some only while the connection waits for them, under one timer for its deadline,
// and written with async_write; a deferred reply comes back by a post to the strand.
class socketConnection final : public std::enable_shared_from_this<socketConnection> {
 public:
  // socket's executor must be a strand; h and set are shared with the server.
  socketConnection(tcp::socket socket, std::shared_ptr<const handler> h, serverOptions options,
                   std::shared_ptr<connectionSet> set);
  ~socketConnection();
  socketConnection(const socketConnection&) = delete;
  socketConnection& operator=(const socketConnection&) = delete;

  // Starts serving; the first header deadline counts from now.
  void start();
  // Ends the connection, from any thread.
  void close();

 private:
  void drive();
  void proceed(connection::wants next);
  void readSome();
  void resume(replyFiller fill);
  void takeReply(const replyFiller& fill);
  void end();

  tcp::socket socket_;
  boost::asio::steady_timer timer_;
  socketStream stream_;
  const std::shared_ptr<const handler> handler_;
  const serverOptions options_;
  const std::shared_ptr<connectionSet> set_;
  std::list<std::weak_ptr<socketConnection>>::iterator inSet_;
  bool listed_ = false;
  std::optional<connection> conn_;
  // Holds the connection while a handler's deferred reply is out: nothing else does then.
  std::shared_ptr<socketConnection> awaitingReply_;
  std::optional<replyFiller> arrivedReply_;  // came before the connection was ready for it
  unsigned waits_ = 0;  // counts the reads, so that a late deadline cancels no later read
  bool shutDown_ = false;
  bool ended_ = false;
};

}  // namespace http
