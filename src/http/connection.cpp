// Serving HTTP/1.x requests on one byte stream: a connection's life from request to request.
//
// A body is always consumed by its own framing, read and thrown away, or the connection is
// closed, so body bytes are never parsed as a request.
#include "http/connection.h"

#include <boost/beast/http/error.hpp>
#include <cstring>
#include <exception>
#include <optional>

#include "http/reply_writer.h"
#include "http/request_parser.h"

namespace http {

namespace beasthttp = boost::beast::http;

// What one request's serving has learnt so far; a new request starts from a fresh one.
struct requestState {
  std::size_t headerRead = 0;  // bytes of the header the parser has taken
  std::size_t bodyLimit = 0;   // what the handler reads of the body at most
  std::size_t discarded = 0;   // body bytes thrown away
  bool collecting = false;     // body bytes go to the handler, not away
  bool bodyWentOn = false;     // the body continued past the handler's limit
  bool bodyBroken = false;     // the body's framing failed or its stream ended
  bool expectContinue = false;
  bool continueSent = false;
};

class connection final : public bodySource, public bodySink {
 public:
  connection(byteStream& stream, const handler& h, const serverOptions& options)
      : stream_(stream), handler_(h), options_(options), waitStart_(byteStream::clock::now()) {
    buffer_.resize(4096);
  }

  // Serves requests until the connection ends, or (untilIdle) until it waits for the first
  // byte of a request with nothing buffered, or has served a run of requests.
  resumableConnection::progress serve(bool untilIdle);
  byteStream::clock::time_point waitStart() const { return waitStart_; }

 private:
  // idle: no byte of a request has arrived and untilIdle said not to wait for one.
  enum class outcome { keepAlive, close, drop, idle };

  bodyRead readBody(std::size_t limit) override;
  void sinkBody(std::string_view bytes) override;

  // Reads more bytes into the buffer, waiting for them unless told not to; false when the
  // stream has ended or failed, or (wait false) has nothing yet.
  bool fill(bool wait, std::error_code& ec);
  bool fill() {
    std::error_code ec;
    return fill(true, ec);
  }
  // Feeds buffered bytes to the parser until it wants more, is done, or (headerOnly) has
  // the header; false on a parse error.
  bool feed(bool headerOnly, boost::system::error_code& ec);
  // Reads the body until the parser is done or stop() says so; false when the stream
  // ended or the body is malformed.
  template <class Stop>
  bool pumpBody(Stop stop);
  outcome serveOne(bool untilIdle);
  void sendError(int status, std::string_view text);
  void sendReply(bool close);
  void lingeringClose();

  byteStream& stream_;
  const handler& handler_;
  const serverOptions options_;
  byteStream::clock::time_point waitStart_;  // when the wait for the current request began
  std::string buffer_;
  std::size_t begin_ = 0, end_ = 0;
  bool shortRead_ = false;  // the last read took less than there was room for
  request req_;
  response res_;
  std::optional<requestParser> parser_;
  requestState state_;
  std::string body_;
  std::string out_;
};

resumableConnection::progress connection::serve(bool untilIdle) {
  shortRead_ = false;
  for (int served = 1;; ++served) {
    const outcome o = serveOne(untilIdle);
    if (o == outcome::idle) {
      return resumableConnection::progress::waiting;
    }
    if (o == outcome::keepAlive) {
      if (options_.headerTimeout.count() > 0) {
        waitStart_ = byteStream::clock::now();
      }
      // A peer that keeps requests coming would keep a shared thread to itself.
      if (untilIdle && served % 16 == 0) {
        return resumableConnection::progress::yielding;
      }
      continue;
    }
    if (o == outcome::close) {
      lingeringClose();
    }
    return resumableConnection::progress::ended;
  }
}

bool connection::fill(bool wait, std::error_code& ec) {
  if (begin_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  if (end_ == buffer_.size()) {
    if (buffer_.size() >= headerLimit) {
      return false;
    }
    buffer_.resize(std::min(buffer_.size() * 2, headerLimit));
  }
  char* const p = buffer_.data() + end_;
  const std::size_t room = buffer_.size() - end_;
  const std::size_t n = wait ? stream_.readSome(p, room, ec) : stream_.readNow(p, room, ec);
  end_ += n;
  shortRead_ = n < room;
  return n > 0;
}

bool connection::feed(bool headerOnly, boost::system::error_code& ec) {
  requestParser& parser = *parser_;
  while (begin_ < end_ && !parser.is_done() && !(headerOnly && parser.is_header_done())) {
    const bool inHeader = !parser.is_header_done();
    if (inHeader) {
      // Beast applies its limit to the bytes of one put that it has not parsed yet, and
      // fields taken by earlier puts do not count: it is given what is left of the limit.
      parser.header_limit(
          static_cast<std::uint32_t>(headerLimit - std::min(headerLimit, state_.headerRead)));
    }
    const std::size_t used =
        parser.put(boost::asio::buffer(buffer_.data() + begin_, end_ - begin_), ec);
    begin_ += used;
    if (inHeader) {
      state_.headerRead += used;
    }
    if (ec == beasthttp::error::need_more) {
      ec = {};
      return true;
    }
    if (ec) {
      return false;
    }
    if (used == 0) {
      return true;
    }
  }
  return true;
}

connection::outcome connection::serveOne(bool untilIdle) {
  req_.headers_.clear();
  req_.body_ = nullptr;
  res_.clear();
  requestParser& parser = parser_.emplace(req_, *this);
  state_ = {};
  body_.clear();

  stream_.setDeadline(options_.headerTimeout.count() > 0
                          ? std::optional(waitStart_ + options_.headerTimeout)
                          : std::nullopt);
  while (!parser.is_header_done()) {
    boost::system::error_code ec;
    if (!feed(true, ec)) {
      if (ec == beasthttp::error::header_limit) {
        sendError(431, "431 Request Header Fields Too Large");
      } else {
        sendError(400, "400 Bad Request");
      }
      return outcome::close;
    }
    if (parser.is_header_done()) {
      break;
    }
    const bool nothingYet = untilIdle && state_.headerRead == 0 && begin_ == end_;
    // A short read found the stream drained; whoever resumes this connection learns of bytes
    // that have come since, so no read is spent to find nothing.
    if (nothingYet && shortRead_) {
      return outcome::idle;
    }
    std::error_code readError;
    if (!fill(!nothingYet, readError)) {
      if (nothingYet && readError == std::errc::operation_would_block) {
        return outcome::idle;
      }
      if (end_ - begin_ >= headerLimit) {
        sendError(431, "431 Request Header Fields Too Large");
        return outcome::close;
      }
      return outcome::drop;  // end of stream, failure or header deadline
    }
  }
  stream_.setDeadline(std::nullopt);

  if (req_.version_ == 11) {
    const std::size_t hosts = req_.headers_.count("Host");
    if (hosts != 1) {
      sendError(400, hosts == 0 ? "400 Bad Request: missing required Host header"
                                : "400 Bad Request: too many Host headers");
      return outcome::close;
    }
  }
  if (req_.target_ == "*" && req_.method_ == "OPTIONS") {
    res_.status(200);
    const bool close = !parser.is_done() || !parser.keep_alive();
    sendReply(close);
    return close ? outcome::close : outcome::keepAlive;
  }
  if (!parseTarget(req_)) {
    sendError(400, "400 Bad Request");
    return outcome::close;
  }
  state_.expectContinue =
      req_.version_ == 11 && equalsIgnoreCase(req_.headers_.get("Expect"), "100-continue");
  req_.body_ = this;

  try {
    handler_(res_, req_);
  } catch (const std::exception&) {
    sendError(500, "500 Internal Server Error");
    return outcome::close;
  }

  bool close = res_.closing() || !parser.keep_alive() || state_.bodyBroken;
  if (!close && !parser.is_done()) {
    // The handler left (part of) the body unread. A client waiting for 100 Continue will not
    // send it; otherwise it is on its way and is thrown away within a bound.
    if (state_.expectContinue && !state_.continueSent) {
      close = true;
    } else {
      state_.collecting = false;
      close = !pumpBody([&] { return state_.discarded > drainLimit; }) || !parser.is_done();
    }
  }
  sendReply(close);
  return close ? outcome::close : outcome::keepAlive;
}

template <class Stop>
bool connection::pumpBody(Stop stop) {
  while (!parser_->is_done() && !stop()) {
    boost::system::error_code ec;
    if (!feed(false, ec)) {
      state_.bodyBroken = true;
      return false;
    }
    if (parser_->is_done() || stop()) {
      break;
    }
    if (!fill()) {
      state_.bodyBroken = true;
      return false;
    }
  }
  return true;
}

void connection::sinkBody(std::string_view bytes) {
  if (!state_.collecting) {
    state_.discarded += bytes.size();
    return;
  }
  const std::size_t room = state_.bodyLimit - std::min(state_.bodyLimit, body_.size());
  if (bytes.size() > room) {
    body_.append(bytes.substr(0, room));
    state_.bodyWentOn = true;
  } else {
    body_.append(bytes);
  }
}

bodyRead connection::readBody(std::size_t limit) {
  requestParser& parser = *parser_;
  if (!parser.is_done() && !state_.bodyWentOn && !state_.bodyBroken) {
    if (state_.expectContinue && !state_.continueSent) {
      state_.continueSent = true;
      stream_.writeAll("HTTP/1.1 100 Continue\r\n\r\n");
    }
    state_.collecting = true;
    state_.bodyLimit = limit;
    // A known length past the limit is known to go on before a byte of it arrives.
    if (const auto length = parser.content_length(); length && *length > limit) {
      state_.bodyWentOn = true;
    }
    pumpBody([&] { return state_.bodyWentOn && body_.size() >= limit; });
    state_.collecting = false;
  }
  if (state_.bodyWentOn) {
    res_.closeAfter();
  }
  const std::string_view bytes = std::string_view(body_).substr(0, limit);
  return {bytes, state_.bodyWentOn, parser.is_done() && !state_.bodyWentOn};
}

void connection::sendError(int status, std::string_view text) {
  errorReply(res_, status, text);
  sendReply(true);
}

void connection::sendReply(bool close) {
  out_.clear();
  appendReply(out_, res_, req_.version_, req_.method_ == "HEAD", close);
  stream_.writeAll(out_);
}

void connection::lingeringClose() {
  // Closing a socket with unread bytes makes the peer's stack reset the connection, which
  // can destroy the reply in flight; read and drop what still comes for a short while.
  stream_.shutdownSend();
  stream_.setDeadline(byteStream::clock::now() + std::chrono::seconds(2));
  char scratch[4096];
  std::size_t total = 0;
  std::error_code ec;
  while (total < drainLimit) {
    const std::size_t n = stream_.readSome(scratch, sizeof scratch, ec);
    if (n == 0) {
      break;
    }
    total += n;
  }
}

void serveConnection(byteStream& stream, const handler& h, const serverOptions& options) {
  connection conn(stream, h, options);
  conn.serve(false);
}

resumableConnection::resumableConnection(byteStream& stream, const handler& h,
                                         const serverOptions& options)
    : impl_(std::make_unique<connection>(stream, h, options)) {}

resumableConnection::~resumableConnection() = default;

resumableConnection::progress resumableConnection::serveArrived() { return impl_->serve(true); }

byteStream::clock::time_point resumableConnection::waitStart() const { return impl_->waitStart(); }

}  // namespace http
