// Serving HTTP/1.x requests on one byte stream: framing, body reading, replies.
//
// Framing is strict because a hostile page can post a body that is itself a request: a
// body is always consumed by its own framing, read and thrown away, or the connection is
// closed, so body bytes are never parsed as a request.
#include "http/connection.h"

#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/url/parse.hpp>
#include <cstring>
#include <ctime>
#include <exception>

#include "http/waiting.h"

namespace http {

namespace beasthttp = boost::beast::http;

namespace {

bool allDigits(std::string_view s) {
  if (s.empty() || s.size() > 18) {
    return false;
  }
  for (const char c : s) {
    if (c < '0' || c > '9') {
      return false;
    }
  }
  return true;
}

void appendNumber(std::string& out, std::uint64_t n) {
  char digits[20];
  int len = 0;
  do {
    digits[len++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  while (len > 0) {
    out.push_back(digits[--len]);
  }
}

// The IMF-fixdate of the current second, cached per thread.
std::string_view httpDate() {
  thread_local std::time_t cachedSecond = -1;
  thread_local char text[30];
  const std::time_t now = std::time(nullptr);
  if (now != cachedSecond) {
    cachedSecond = now;
    static constexpr const char* days[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
    static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::int64_t secs = now;
    std::int64_t z = secs >= 0 ? secs / 86400 : (secs - 86399) / 86400;
    const std::int64_t secOfDay = secs - z * 86400;
    const std::int64_t weekday = ((z % 7) + 7) % 7;
    // Civil date from days since 1970-01-01 (Howard Hinnant's algorithm).
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[weekday],
                  static_cast<int>(day), months[month - 1], static_cast<int>(year),
                  static_cast<int>(secOfDay / 3600), static_cast<int>(secOfDay / 60 % 60),
                  static_cast<int>(secOfDay % 60));
  }
  return text;
}

}  // namespace

class connection;

// Beast's parser, feeding the request object directly: fields go into the request's arena,
// body bytes into the connection's body sink.
class requestParser final : public beasthttp::basic_parser<true> {
 public:
  requestParser(request& req, connection& conn) : req_(req), conn_(conn) {
    header_limit(static_cast<std::uint32_t>(headerLimit));
    body_limit(boost::none);
  }

 private:
  void on_request_impl(beasthttp::verb, boost::beast::string_view method,
                       boost::beast::string_view target, int version,
                       boost::system::error_code&) override;
  void on_response_impl(int, boost::beast::string_view, int,
                        boost::system::error_code& ec) override {
    ec = beasthttp::error::bad_version;
  }
  void on_field_impl(beasthttp::field f, boost::beast::string_view name,
                     boost::beast::string_view value, boost::system::error_code& ec) override;
  void on_header_impl(boost::system::error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&,
                         boost::system::error_code&) override {}
  std::size_t on_body_impl(boost::beast::string_view body, boost::system::error_code&) override;
  void on_chunk_header_impl(std::uint64_t, boost::beast::string_view,
                            boost::system::error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, boost::beast::string_view body,
                                 boost::system::error_code&) override;
  void on_finish_impl(boost::system::error_code&) override {}

  request& req_;
  connection& conn_;
};

class connection final : public bodySource {
 public:
  connection(byteStream& stream, const handler& h, const serverOptions& options)
      : stream_(stream), handler_(h), options_(options), waitStart_(byteStream::clock::now()) {
    buffer_.resize(4096);
  }

  // Serves requests until the connection ends (false) or, when untilIdle, until it waits for
  // the first byte of a request with nothing buffered (true).
  bool serve(bool untilIdle);
  // Serves requests whose bytes have begun to arrive, then returns true when waiting for
  // the next, false when the connection has ended.
  bool serveArrived() {
    shortRead_ = false;
    return serve(true);
  }
  byteStream::clock::time_point waitStart() const { return waitStart_; }
  bodyRead readBody(std::size_t limit) override;
  std::size_t sinkBody(std::string_view bytes);
  request& currentRequest() { return req_; }

 private:
  // idle: no byte of a request has arrived and untilIdle said not to wait for one.
  enum class outcome { keepAlive, close, drop, idle };

  // Reads more bytes into the buffer, waiting for them unless told not to; false when the
  // stream has ended or failed, or (wait false) has nothing yet.
  bool fill(bool wait, std::error_code& ec);
  bool fill() {
    std::error_code ec;
    return fill(true, ec);
  }
  // Feeds buffered bytes to the parser until it wants more, is done, or (headerOnly) has
  // the header; false on a parse error.
  bool feed(requestParser& parser, bool headerOnly, boost::system::error_code& ec);
  // Reads the body until the parser is done or stop() says so; false when the stream
  // ended or the body is malformed.
  template <class Stop>
  bool pumpBody(requestParser& parser, Stop stop);
  outcome serveOne(bool untilIdle);
  bool prepareTarget();
  void sendError(int status, std::string_view text);
  void sendReply(bool close);
  void lingeringClose();

  byteStream& stream_;
  const handler& handler_;
  const serverOptions options_;
  byteStream::clock::time_point waitStart_;  // when the wait for the current request began
  std::string buffer_;
  std::size_t begin_ = 0, end_ = 0;
  request req_;
  response res_;
  std::string out_;
  std::string body_;
  requestParser* parser_ = nullptr;
  std::size_t bodyLimit_ = 0;
  std::size_t discarded_ = 0;
  std::size_t headerRead_ = 0;  // bytes of this request's header the parser has taken
  bool collecting_ = false;
  bool bodyWentOn_ = false;
  bool bodyBroken_ = false;
  bool continueSent_ = false;
  bool expectContinue_ = false;
  bool shortRead_ = false;  // the last read took less than there was room for
};

void requestParser::on_request_impl(beasthttp::verb, boost::beast::string_view method,
                                    boost::beast::string_view target, int version,
                                    boost::system::error_code& ec) {
  if (version != 10 && version != 11) {
    ec = beasthttp::error::bad_version;
    return;
  }
  req_.method_.assign(method);
  req_.target_.assign(target);
  req_.version_ = static_cast<unsigned>(version);
}

void requestParser::on_field_impl(beasthttp::field f, boost::beast::string_view name,
                                  boost::beast::string_view value, boost::system::error_code& ec) {
  // Beast accepts a list of equal values in one Content-Length and any coding list ending
  // in chunked; both are ambiguous framing here.
  if (f == beasthttp::field::content_length && !allDigits(value)) {
    ec = beasthttp::error::bad_content_length;
    return;
  }
  if (f == beasthttp::field::transfer_encoding && !equalsIgnoreCase(value, "chunked")) {
    ec = beasthttp::error::bad_transfer_encoding;
    return;
  }
  req_.headers_.add(name, value);
}

std::size_t requestParser::on_body_impl(boost::beast::string_view body,
                                        boost::system::error_code&) {
  return conn_.sinkBody(body);
}

std::size_t requestParser::on_chunk_body_impl(std::uint64_t, boost::beast::string_view body,
                                              boost::system::error_code&) {
  return conn_.sinkBody(body);
}

bool connection::serve(bool untilIdle) {
  for (int served = 1;; ++served) {
    const outcome o = serveOne(untilIdle);
    if (o == outcome::idle) {
      return true;
    }
    if (o == outcome::keepAlive) {
      if (options_.headerTimeout.count() > 0) {
        waitStart_ = byteStream::clock::now();
      }
      // A peer that keeps requests coming would keep a shared thread to itself.
      if (untilIdle && served % 16 == 0) {
        aboutToWait();
      }
      continue;
    }
    if (o == outcome::close) {
      lingeringClose();
    }
    return false;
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

bool connection::feed(requestParser& parser, bool headerOnly, boost::system::error_code& ec) {
  while (begin_ < end_ && !parser.is_done() && !(headerOnly && parser.is_header_done())) {
    const bool inHeader = !parser.is_header_done();
    if (inHeader) {
      // Beast applies its limit to the bytes of one put that it has not parsed yet, and
      // fields taken by earlier puts do not count: it is given what is left of the limit.
      parser.header_limit(
          static_cast<std::uint32_t>(headerLimit - std::min(headerLimit, headerRead_)));
    }
    const std::size_t used =
        parser.put(boost::asio::buffer(buffer_.data() + begin_, end_ - begin_), ec);
    begin_ += used;
    if (inHeader) {
      headerRead_ += used;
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
  requestParser parser(req_, *this);
  parser.eager(false);
  parser_ = &parser;
  collecting_ = false;
  bodyWentOn_ = bodyBroken_ = continueSent_ = false;
  body_.clear();
  discarded_ = 0;
  headerRead_ = 0;

  stream_.setDeadline(options_.headerTimeout.count() > 0
                          ? std::optional(waitStart_ + options_.headerTimeout)
                          : std::nullopt);
  while (!parser.is_header_done()) {
    boost::system::error_code ec;
    if (!feed(parser, true, ec)) {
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
    const bool nothingYet = untilIdle && headerRead_ == 0 && begin_ == end_;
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
  if (!prepareTarget()) {
    sendError(400, "400 Bad Request");
    return outcome::close;
  }
  expectContinue_ =
      req_.version_ == 11 && equalsIgnoreCase(req_.headers_.get("Expect"), "100-continue");
  req_.body_ = this;

  try {
    handler_(res_, req_);
  } catch (const std::exception&) {
    res_.clear();
    sendError(500, "500 Internal Server Error");
    return outcome::close;
  }

  bool close = res_.closing() || !parser.keep_alive() || bodyBroken_;
  if (!close && !parser.is_done()) {
    // The handler left (part of) the body unread. A client waiting for 100 Continue will not
    // send it; otherwise it is on its way and is thrown away within a bound.
    if (expectContinue_ && !continueSent_) {
      close = true;
    } else {
      collecting_ = false;
      close = !pumpBody(parser, [&] { return discarded_ > drainLimit; }) || !parser.is_done();
    }
  }
  sendReply(close);
  return close ? outcome::close : outcome::keepAlive;
}

bool connection::prepareTarget() {
  const std::string_view target = req_.target_;
  req_.host_.assign(req_.headers_.get("Host"));
  boost::urls::url_view url;
  if (!target.empty() && target[0] == '/') {
    auto parsed = boost::urls::parse_origin_form(target);
    if (!parsed) {
      return false;
    }
    url = *parsed;
  } else {
    auto parsed = boost::urls::parse_absolute_uri(target);
    if (!parsed || !parsed->has_authority()) {
      return false;
    }
    url = *parsed;
    req_.host_.assign(url.encoded_host_and_port());
  }
  const auto encodedPath = url.encoded_path();
  if (encodedPath.find('%') == std::string_view::npos) {
    req_.path_.assign(encodedPath.data(), encodedPath.size());
  } else {
    req_.path_.clear();
    encodedPath.decode({}, boost::urls::string_token::assign_to(req_.path_));
  }
  if (req_.path_.empty()) {
    req_.path_ = "/";
  }
  req_.hasQuery_ = url.has_query();
  const auto query = url.encoded_query();
  req_.query_.assign(query.data(), query.size());
  return true;
}

template <class Stop>
bool connection::pumpBody(requestParser& parser, Stop stop) {
  while (!parser.is_done() && !stop()) {
    boost::system::error_code ec;
    if (!feed(parser, false, ec)) {
      bodyBroken_ = true;
      return false;
    }
    if (parser.is_done() || stop()) {
      break;
    }
    if (!fill()) {
      bodyBroken_ = true;
      return false;
    }
  }
  return true;
}

std::size_t connection::sinkBody(std::string_view bytes) {
  if (!collecting_) {
    discarded_ += bytes.size();
    return bytes.size();
  }
  const std::size_t room = bodyLimit_ - std::min(bodyLimit_, body_.size());
  if (bytes.size() > room) {
    body_.append(bytes.substr(0, room));
    bodyWentOn_ = true;
  } else {
    body_.append(bytes);
  }
  return bytes.size();
}

bodyRead connection::readBody(std::size_t limit) {
  requestParser& parser = *parser_;
  if (!parser.is_done() && !bodyWentOn_ && !bodyBroken_) {
    if (expectContinue_ && !continueSent_) {
      continueSent_ = true;
      stream_.writeAll("HTTP/1.1 100 Continue\r\n\r\n");
    }
    collecting_ = true;
    bodyLimit_ = limit;
    // A known length past the limit is known to go on before a byte of it arrives.
    if (const auto length = parser.content_length(); length && *length > limit) {
      bodyWentOn_ = true;
    }
    pumpBody(parser, [&] { return bodyWentOn_ && body_.size() >= limit; });
    collecting_ = false;
  }
  if (bodyWentOn_) {
    res_.closeAfter();
  }
  const std::string_view bytes = std::string_view(body_).substr(0, limit);
  return {bytes, bodyWentOn_, parser.is_done() && !bodyWentOn_};
}

void connection::sendError(int status, std::string_view text) {
  res_.clear();
  res_.set("Content-Type", "text/plain; charset=utf-8");
  res_.status(status);
  res_.write(text);
  sendReply(true);
}

void connection::sendReply(bool close) {
  const int code = res_.statusCode();
  out_.clear();
  out_.append(req_.version_ == 10 ? "HTTP/1.0 " : "HTTP/1.1 ");
  appendNumber(out_, static_cast<std::uint64_t>(code));
  out_.push_back(' ');
  const auto reason = beasthttp::obsolete_reason(static_cast<beasthttp::status>(code));
  out_.append(reason.data(), reason.size());
  out_.append("\r\n");
  const headerList& headers = res_.headers();
  const bool bodyAllowed = code != 204 && code != 304;
  const bool hasType = !headers.get("Content-Type").empty();
  for (std::size_t i = 0; i < headers.size(); ++i) {
    out_.append(headers.name(i)).append(": ").append(headers.value(i)).append("\r\n");
  }
  if (bodyAllowed) {
    // A text body written without a type goes out as plain UTF-8 text.
    if (!hasType && !res_.body().empty()) {
      out_.append("Content-Type: text/plain; charset=utf-8\r\n");
    }
    out_.append("Content-Length: ");
    appendNumber(out_, res_.body().size());
    out_.append("\r\n");
  }
  out_.append("Date: ").append(httpDate()).append("\r\n");
  if (close) {
    out_.append("Connection: close\r\n");
  } else if (req_.version_ == 10) {
    out_.append("Connection: keep-alive\r\n");
  }
  out_.append("\r\n");
  if (bodyAllowed && req_.method_ != "HEAD") {
    out_.append(res_.body());
  }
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

bool resumableConnection::serveArrived() { return impl_->serveArrived(); }

byteStream::clock::time_point resumableConnection::waitStart() const { return impl_->waitStart(); }

}  // namespace http
