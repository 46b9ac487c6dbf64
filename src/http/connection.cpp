// Serving HTTP/1.x requests on one byte stream: a connection's life from request to request.
//
// A body is always consumed by its own framing, read and thrown away, or the connection is
// closed, so body bytes are never parsed as a request. Every wait (for header bytes, body
// bytes, room to write, the lingering close, a deferred reply) is a point where advance stops
// and is called again, so that a server sharing few threads among many connections holds no
// thread for a peer that is slow or silent, nor for a handler whose answer takes time.
#include "http/connection.h"

#include <boost/beast/http/error.hpp>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>

#include "http/reply_writer.h"
#include "http/request_parser.h"

namespace http {

namespace beasthttp = boost::beast::http;
using clock = byteStream::clock;

namespace {

// A peer that keeps pipelined requests coming lets others have a turn after this many.
constexpr int requestsPerTurn = 16;
// How long a closing connection reads and drops what its peer still sends.
constexpr auto lingerTime = std::chrono::seconds(2);

}  // namespace

// What one request's serving has learnt so far; a new request starts from a fresh one.
struct requestState {
  std::size_t headerRead = 0;   // bytes of the header the parser has taken
  std::size_t discarded = 0;    // body bytes thrown away
  std::uint64_t chunkLeft = 0;  // bytes of the current chunk still to come
  bool collecting = false;      // body bytes go to the reader, not away
  bool enough = false;          // the reader has all it needs
  bool bodyWentOn = false;      // the body continued past the reader's limit
  bool bodyBroken = false;      // the body's framing failed or its stream ended
  bool expectContinue = false;
  bool continueSent = false;
  bool replied = false;   // the reply has been queued; the rest of the body is thrown away
  bool deferred = false;  // the handler finishes its reply later
  std::optional<bodyReader> reader;  // the handler's, while its body is gathered
};

class connectionState final : public connectionServices, public bodySink {
 public:
  connectionState(byteStream& stream, const handler& h, const serverOptions& options,
                  pendingReply::courier courier)
      : stream_(stream), handler_(h), options_(options), courier_(std::move(courier)) {
    buffer_.resize(4096);
    if (options_.headerTimeout.count() > 0) {
      headerDeadline_ = clock::now() + options_.headerTimeout;
    }
  }

  connection::wants advance();
  void resume(const replyFiller& fill);
  std::optional<clock::time_point> deadline() const {
    if (phase_ == phase::linger) {
      return lingerStarted_ ? std::optional(lingerUntil_) : std::nullopt;
    }
    return phase_ == phase::header ? headerDeadline_ : std::nullopt;
  }

 private:
  enum class phase { header, body, reply, drain, linger, done };
  // What a step of a phase came to: go on (nullopt), or stop and tell the caller.
  using step = std::optional<connection::wants>;
  enum class filled { bytes, nothing, ended };

  void readBody(bodyReader reader) override;
  pendingReply deferReply() override;
  void sinkBody(std::string_view bytes) override;
  void chunkBegins(std::uint64_t size) override { state_.chunkLeft = size; }

  step readHeader();
  step gatherBody();
  step drainBody();
  step linger();
  bool flush();

  void startRequest();
  void onHeader();
  void finishRequest();
  void callHandler();
  void callReader(const bodyRead& body);
  bool unreadIsAtLeast(std::uint64_t n) const;
  filled fill();
  bool feed(bool headerOnly, boost::system::error_code& ec);
  void sendError(int status, std::string_view text);
  void sendReply(bool close);
  void queueReply(bool close);
  void endRequest(bool close);
  void endDrain(bool close);

  byteStream& stream_;
  const handler& handler_;
  const serverOptions options_;
  const pendingReply::courier courier_;
  phase phase_ = phase::header;
  std::optional<clock::time_point> headerDeadline_;  // none: no byte of this request yet
  clock::time_point lingerUntil_;
  bool lingerStarted_ = false;
  std::size_t lingered_ = 0;
  int servedThisTurn_ = 0;
  bool yieldDue_ = false;
  std::string buffer_;
  std::size_t begin_ = 0, end_ = 0;
  request req_;
  response res_;
  std::optional<requestParser> parser_;
  requestState state_;
  std::string body_;
  std::string out_;
  std::size_t outSent_ = 0;
};

connection::wants connectionState::advance() {
  servedThisTurn_ = 0;
  for (;;) {
    if (!flush()) {
      return connection::wants::write;
    }
    if (yieldDue_) {
      yieldDue_ = false;
      return connection::wants::yield;
    }
    step s;
    switch (phase_) {
      case phase::header:
        s = readHeader();
        break;
      case phase::body:
        s = gatherBody();
        break;
      case phase::reply:
        return connection::wants::reply;
      case phase::drain:
        s = drainBody();
        break;
      case phase::linger:
        s = linger();
        break;
      case phase::done:
        return connection::wants::done;
    }
    if (s) {
      return *s;
    }
  }
}

// Writes what is queued; false while the peer has no room for it yet.
bool connectionState::flush() {
  while (outSent_ < out_.size()) {
    std::error_code ec;
    outSent_ += stream_.write(std::string_view(out_).substr(outSent_), ec);
    if (ec == std::errc::operation_would_block) {
      return false;
    }
    if (ec) {
      phase_ = phase::done;  // the peer has gone
      break;
    }
  }
  out_.clear();
  outSent_ = 0;
  return true;
}

void connectionState::startRequest() {
  req_.headers_.clear();
  req_.services_ = nullptr;
  res_.clear();
  parser_.emplace(req_, *this);
  state_ = {};
  body_.clear();
  // Bytes of this request that came with the one before start its header time now.
  if (!headerDeadline_ && begin_ < end_ && options_.headerTimeout.count() > 0) {
    headerDeadline_ = clock::now() + options_.headerTimeout;
  }
}

connectionState::step connectionState::readHeader() {
  if (!parser_) {
    startRequest();
  }
  requestParser& parser = *parser_;
  for (;;) {
    boost::system::error_code ec;
    if (!feed(true, ec)) {
      sendError(ec == beasthttp::error::header_limit ? 431 : 400,
                ec == beasthttp::error::header_limit ? "431 Request Header Fields Too Large"
                                                     : "400 Bad Request");
      return std::nullopt;
    }
    if (parser.is_header_done()) {
      stream_.setDeadline(std::nullopt);
      headerDeadline_.reset();
      onHeader();
      return std::nullopt;
    }
    stream_.setDeadline(headerDeadline_);
    switch (fill()) {
      case filled::bytes:
        if (!headerDeadline_ && options_.headerTimeout.count() > 0) {
          headerDeadline_ = clock::now() + options_.headerTimeout;
        }
        break;
      case filled::nothing:
        return connection::wants::read;
      case filled::ended:
        if (end_ - begin_ >= headerLimit) {
          sendError(431, "431 Request Header Fields Too Large");
        } else {
          phase_ = phase::done;  // end of stream, failure or header deadline
        }
        return std::nullopt;
    }
  }
}

void connectionState::onHeader() {
  requestParser& parser = *parser_;
  // Two Host fields are refused in HTTP/1.0 as in 1.1: either could be taken for the host.
  const std::size_t hosts = req_.headers_.count("Host");
  if (hosts > 1 || (hosts == 0 && req_.version_ == 11)) {
    sendError(400, hosts == 0 ? "400 Bad Request: missing required Host header"
                              : "400 Bad Request: too many Host headers");
    return;
  }
  if (req_.target_ == "*" && req_.method_ == "OPTIONS") {
    res_.status(200);
    sendReply(!parser.is_done() || !parser.keep_alive());
    return;
  }
  if (!parseTarget(req_)) {
    sendError(400, "400 Bad Request");
    return;
  }
  state_.expectContinue =
      req_.version_ == 11 && equalsIgnoreCase(req_.headers_.get("Expect"), "100-continue");
  callHandler();
}

void connectionState::callHandler() {
  req_.services_ = this;
  try {
    handler_(res_, req_);
  } catch (const std::exception&) {
    req_.services_ = nullptr;
    sendError(500, "500 Internal Server Error");
    return;
  }
  req_.services_ = nullptr;
  if (state_.reader) {
    phase_ = phase::body;  // the handler goes on in its reader once the body is there
    return;
  }
  if (state_.deferred) {
    phase_ = phase::reply;
    return;
  }
  finishRequest();
}

pendingReply connectionState::deferReply() {
  state_.deferred = true;
  return pendingReply(courier_);
}

void connectionState::resume(const replyFiller& fill) {
  if (phase_ != phase::reply) {
    return;
  }
  phase_ = phase::header;
  state_.deferred = false;
  try {
    fill(res_);
  } catch (const std::exception&) {
    sendError(500, "500 Internal Server Error");
    return;
  }
  finishRequest();
}

void connectionState::readBody(bodyReader reader) {
  if (state_.reader) {
    return;  // one reader per request
  }
  state_.reader.emplace(std::move(reader));
  state_.collecting = true;
  if (state_.expectContinue && !parser_->is_done()) {
    state_.continueSent = true;
    out_.append("HTTP/1.1 100 Continue\r\n\r\n");
  }
}

void connectionState::sinkBody(std::string_view bytes) {
  state_.chunkLeft -= std::min<std::uint64_t>(state_.chunkLeft, bytes.size());
  if (!state_.collecting) {
    state_.discarded += bytes.size();
    return;
  }
  const std::size_t limit = state_.reader->limit;
  const std::size_t room = limit - std::min(limit, body_.size());
  const std::string_view taken = bytes.substr(0, room);
  body_.append(taken);
  if (state_.reader->enough && !taken.empty() && state_.reader->enough(taken)) {
    state_.enough = true;
    state_.collecting = false;
  } else if (bytes.size() > room) {
    state_.bodyWentOn = true;
    state_.collecting = false;
  }
  if (!state_.collecting) {
    state_.discarded += bytes.size() - taken.size();
  }
}

// Whether at least n bytes of the body are known to be still unread.
bool connectionState::unreadIsAtLeast(std::uint64_t n) const {
  if (parser_->chunked()) {
    return state_.chunkLeft >= n;
  }
  const auto left = parser_->content_length_remaining();
  return left && *left >= n;
}

connectionState::step connectionState::gatherBody() {
  requestParser& parser = *parser_;
  for (;;) {
    boost::system::error_code ec;
    if (state_.collecting && !feed(false, ec)) {
      state_.bodyBroken = true;
    }
    // A body as long as the limit has gone on once a known rest remains.
    if (state_.collecting && body_.size() >= state_.reader->limit && !parser.is_done() &&
        unreadIsAtLeast(1)) {
      state_.bodyWentOn = true;
      state_.collecting = false;
    }
    if (!state_.collecting || parser.is_done() || state_.bodyBroken) {
      break;
    }
    switch (fill()) {
      case filled::bytes:
        continue;
      case filled::nothing:
        return connection::wants::read;
      case filled::ended:
        state_.bodyBroken = true;
        break;
    }
    break;
  }
  state_.collecting = false;
  if (state_.bodyWentOn) {
    res_.closeAfter();
  }
  callReader({std::string_view(body_), state_.bodyWentOn,
              parser.is_done() && !state_.bodyWentOn && !state_.bodyBroken});
  return std::nullopt;
}

void connectionState::callReader(const bodyRead& body) {
  const bodyReader reader = std::move(*state_.reader);
  state_.reader.reset();
  phase_ = phase::header;
  req_.services_ = this;
  try {
    reader.then(res_, req_, body);
  } catch (const std::exception&) {
    req_.services_ = nullptr;
    sendError(500, "500 Internal Server Error");
    return;
  }
  req_.services_ = nullptr;
  if (state_.deferred) {
    phase_ = phase::reply;
    return;
  }
  finishRequest();
}

void connectionState::finishRequest() {
  requestParser& parser = *parser_;
  bool close = res_.closing() || !parser.keep_alive() || state_.bodyBroken;
  if (!close && !parser.is_done()) {
    // The body was left (partly) unread. A client waiting for 100 Continue will not send it;
    // a rest known to be too long to throw away is not waited for: the reply goes at once.
    // Otherwise it is on its way, and is thrown away before the reply.
    // Once the reader has had all it wants, the reply goes before the rest is thrown away.
    close = (state_.expectContinue && !state_.continueSent) ||
            unreadIsAtLeast(drainLimit + 1 - std::min(drainLimit, state_.discarded));
    if (!close) {
      if (state_.enough) {
        queueReply(false);
        state_.replied = true;
      }
      phase_ = phase::drain;
      return;
    }
  }
  sendReply(close);
}

connectionState::step connectionState::drainBody() {
  requestParser& parser = *parser_;
  for (;;) {
    boost::system::error_code ec;
    if (!feed(false, ec)) {
      state_.bodyBroken = true;
      endDrain(true);
      return std::nullopt;
    }
    if (parser.is_done()) {
      endDrain(false);
      return std::nullopt;
    }
    if (state_.discarded > drainLimit ||
        unreadIsAtLeast(drainLimit + 1 - std::min(drainLimit, state_.discarded))) {
      endDrain(true);
      return std::nullopt;
    }
    switch (fill()) {
      case filled::bytes:
        break;
      case filled::nothing:
        return connection::wants::read;
      case filled::ended:
        state_.bodyBroken = true;
        endDrain(true);
        return std::nullopt;
    }
  }
}

// A reply already queued (without "Connection: close") stays as it is; a connection that
// cannot go on then simply closes after it.
void connectionState::endDrain(bool close) {
  if (state_.replied) {
    endRequest(close);
  } else {
    sendReply(close);
  }
}

connectionState::step connectionState::linger() {
  // Closing a socket with unread bytes makes the peer's stack reset the connection, which
  // can destroy the reply in flight; read and drop what still comes for a short while. The
  // reply has been written by now: advance writes what is queued before each step.
  if (!lingerStarted_) {
    lingerStarted_ = true;
    stream_.shutdownSend();
    lingerUntil_ = clock::now() + lingerTime;
    stream_.setDeadline(lingerUntil_);
  }
  while (lingered_ < drainLimit) {
    char scratch[4096];
    std::error_code ec;
    const std::size_t n = stream_.read(scratch, sizeof scratch, ec);
    if (n == 0) {
      if (ec == std::errc::operation_would_block) {
        return connection::wants::read;
      }
      break;
    }
    lingered_ += n;
  }
  phase_ = phase::done;
  return std::nullopt;
}

connectionState::filled connectionState::fill() {
  if (begin_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  if (end_ == buffer_.size()) {
    if (buffer_.size() >= headerLimit) {
      return filled::ended;
    }
    buffer_.resize(std::min(buffer_.size() * 2, headerLimit));
  }
  char* const p = buffer_.data() + end_;
  const std::size_t room = buffer_.size() - end_;
  std::error_code ec;
  const std::size_t n = stream_.read(p, room, ec);
  end_ += n;
  if (n > 0) {
    return filled::bytes;
  }
  return ec == std::errc::operation_would_block ? filled::nothing : filled::ended;
}

// Feeds buffered bytes to the parser until it wants more, is done, or (headerOnly) has the
// header, or the reader has all it wants; false on a parse error.
bool connectionState::feed(bool headerOnly, boost::system::error_code& ec) {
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

void connectionState::sendError(int status, std::string_view text) {
  errorReply(res_, status, text);
  sendReply(true);
}

void connectionState::sendReply(bool close) {
  queueReply(close);
  endRequest(close);
}

void connectionState::queueReply(bool close) {
  appendReply(out_, res_, req_.version_, req_.method_ == "HEAD", close);
}

void connectionState::endRequest(bool close) {
  parser_.reset();
  if (close) {
    phase_ = phase::linger;
    lingerStarted_ = false;
    return;
  }
  phase_ = phase::header;
  if (++servedThisTurn_ % requestsPerTurn == 0 && !stream_.waits()) {
    yieldDue_ = true;
  }
}

connection::connection(byteStream& stream, const handler& h, const serverOptions& options,
                       pendingReply::courier courier)
    : state_(std::make_unique<connectionState>(stream, h, options, std::move(courier))) {}

connection::~connection() = default;

connection::wants connection::advance() { return state_->advance(); }

void connection::resume(const replyFiller& fill) { state_->resume(fill); }

std::optional<byteStream::clock::time_point> connection::deadline() const {
  return state_->deadline();
}

struct replyWait::state {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<replyFiller> fill;
};

replyWait::replyWait() : state_(std::make_shared<state>()) {}

pendingReply::courier replyWait::courier() const {
  return [s = state_](replyFiller fill) {
    const std::lock_guard lock(s->mu);
    s->fill = std::move(fill);
    s->cv.notify_all();
  };
}

replyFiller replyWait::take() {
  std::unique_lock lock(state_->mu);
  state_->cv.wait(lock, [this] { return state_->fill.has_value(); });
  replyFiller fill = std::move(*state_->fill);
  state_->fill.reset();
  return fill;
}

void serveConnection(byteStream& stream, const handler& h, const serverOptions& options) {
  replyWait replies;
  connection conn(stream, h, options, replies.courier());
  for (;;) {
    switch (conn.advance()) {
      case connection::wants::done:
        return;
      case connection::wants::reply:
        conn.resume(replies.take());
        break;
      default:
        break;
    }
  }
}

}  // namespace http
