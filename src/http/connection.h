// Serving HTTP/1.x requests on one byte stream: a connection's life from request to request.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>

#include "http/byte_stream.h"
#include "http/message.h"

namespace http {

struct serverOptions {
  // Time allowed for each request's header: from the connection's start for its first
  // request, from the first byte of each later one. Between requests a connection waits
  // without a deadline. Zero allows any time.
  std::chrono::milliseconds headerTimeout{0};
};

// An unread body up to this size is read and thrown away so the connection can go on;
// beyond it, or when the rest is known to be at least this large, the reply goes at once and
// the connection is closed after it.
inline constexpr std::size_t drainLimit = 256 * 1024;

class connectionState;

// One connection, served as far as its stream allows without waiting. On a stream that waits
// (memory) advance runs to the end or to a deferred reply; on one that does not (a socket
// driven by the event loop) it stops at each wait and says what for, and is called again once
// that has come.
class connection {
 public:
  // stream and h must outlive the connection. Its first header deadline counts from now.
  // courier takes a deferred reply back to whoever drives the connection (see wants::reply).
  connection(byteStream& stream, const handler& h, const serverOptions& options,
             pendingReply::courier courier);
  connection(byteStream&, handler&&, const serverOptions&,
             pendingReply::courier) = delete;  // h would not outlive it
  ~connection();
  connection(const connection&) = delete;
  connection& operator=(const connection&) = delete;

  enum class wants {
    read,   // bytes from the peer, until deadline() if it has one
    write,  // room to write
    yield,  // nothing: it has served a run of requests, and others should have their turn
    reply,  // a handler's deferred reply: courier brings it, and then resume
    done,   // the connection has ended
  };
  wants advance();

  // After wants::reply: writes the reply that courier brought, on the connection's own
  // sequence, then advance goes on.
  void resume(const replyFiller& fill);

  // When the wait for bytes that advance said it needs ends the connection; none: never.
  std::optional<byteStream::clock::time_point> deadline() const;

 private:
  std::unique_ptr<connectionState> state_;
};

// Deferred replies for a driver that may wait for them: its courier hands each one over, and
// take waits for it.
class replyWait {
 public:
  replyWait();
  pendingReply::courier courier() const;
  replyFiller take();

 private:
  struct state;
  std::shared_ptr<state> state_;
};

// Serves requests from stream, which waits, with h until the stream ends or a reply closes it;
// waits for the replies that h defers.
void serveConnection(byteStream& stream, const handler& h, const serverOptions& options);

}  // namespace http
