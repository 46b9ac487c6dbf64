// The request and response objects that handlers see.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace http {

// Case-insensitive comparison of ASCII header names.
bool equalsIgnoreCase(std::string_view a, std::string_view b) noexcept;

// Name/value pairs kept in one reusable arena, so a long-lived connection stops allocating
// once its buffers have grown to the size of its requests.
class headerList {
 public:
  void clear() noexcept;
  void add(std::string_view name, std::string_view value);
  // Sets name to value, replacing the first field of that name in place (and dropping any
  // later ones), or appending it.
  void set(std::string_view name, std::string_view value);
  // The first value of name; empty when absent.
  std::string_view get(std::string_view name) const noexcept;
  std::size_t count(std::string_view name) const noexcept;
  std::size_t size() const noexcept { return fields_.size(); }
  std::string_view name(std::size_t i) const noexcept;
  std::string_view value(std::size_t i) const noexcept;

 private:
  struct field {
    std::uint32_t nameOff, nameLen, valueOff, valueLen;
  };
  std::string arena_;
  std::vector<field> fields_;
};

class request;
class response;

// What gathering a request body gave.
struct bodyRead {
  std::string_view bytes;  // at most the limit
  bool wentOn = false;     // the body continued past the limit before the reader had enough
  bool complete = false;   // the whole body was read, and it is within the limit
};

// How a handler reads its request's body: the connection gathers the bytes as they arrive,
// holding no thread while it waits for them, then calls then with what it gathered, on the
// same response and request.
struct bodyReader {
  std::size_t limit = 0;
  // Shown each run of body bytes as it arrives, in order, at most limit bytes in all; returns
  // true once the bytes so far are all that is needed. Empty: the body to its end or the limit.
  std::function<bool(std::string_view)> enough;
  std::function<void(response&, request&, const bodyRead&)> then;
};

// Writes a deferred reply into the response that its handler was given.
using replyFiller = std::function<void(response&)>;

// A reply that its handler finishes later, from any thread, once work done elsewhere is over:
// meanwhile the connection reads nothing and has no deadline. Copies share one reply.
class pendingReply {
 public:
  // How a connection's driver takes a finished reply up again, on the connection's own
  // sequence.
  using courier = std::function<void(replyFiller)>;

  // A reply that nobody waits for: finishing it does nothing.
  pendingReply() = default;
  explicit pendingReply(courier deliver);

  // Hands fill to the connection, which runs it on the response (whose headers, set before
  // the reply was deferred, stay) and goes on where a reply written at once would have. Only
  // the first call counts; a connection that has ended meanwhile drops it. A reply whose last
  // copy goes without a call is the layer's own 500 error, as for a handler that threw, so no
  // connection waits for ever.
  void finish(replyFiller fill) const;

 private:
  struct state;
  std::shared_ptr<state> state_;
};

// What the connection serving a request does for its handler; implemented by the connection.
class connectionServices {
 public:
  virtual void readBody(bodyReader reader) = 0;
  virtual pendingReply deferReply() = 0;

 protected:
  ~connectionServices() = default;
};

class request {
 public:
  std::string_view method() const noexcept { return method_; }  // as sent, case kept
  std::string_view target() const noexcept { return target_; }
  std::string_view path() const noexcept { return path_; }  // percent-decoded
  std::string_view rawQuery() const noexcept { return query_; }
  bool hasQuery() const noexcept { return hasQuery_; }
  unsigned version() const noexcept { return version_; }  // 10 or 11
  // The Host header, or the authority of an absolute-form target.
  std::string_view host() const noexcept { return host_; }
  const headerList& headers() const noexcept { return headers_; }
  std::string_view header(std::string_view name) const noexcept { return headers_.get(name); }

  // Asks for the body, as the handler's last act: the reply is written by reader.then. A
  // body past the limit before reader had enough also ends the connection after the reply.
  // A request made outside a connection has no body to read, and then is never called.
  void readBody(bodyReader reader);

  // Defers the reply, as the last act of the handler or of its body reader, instead of
  // writing it: the reply is written once the returned object is finished. Outside a
  // connection nobody waits for it.
  pendingReply deferReply();

 private:
  friend class connectionState;
  friend class requestParser;
  friend bool parseTarget(request& req);
  std::string method_, target_, path_, query_, host_;
  bool hasQuery_ = false;
  unsigned version_ = 11;
  headerList headers_;
  connectionServices* services_ = nullptr;
};

class response {
 public:
  // Sets or replaces a header.
  void set(std::string_view name, std::string_view value) { headers_.set(name, value); }
  // Sets the status; the first call wins, as the status line is sent first.
  void status(int code) noexcept;
  // Appends to the body; sends status 200 if none was sent.
  void write(std::string_view bytes);
  // Ends the connection after this reply.
  void closeAfter() noexcept { close_ = true; }

  int statusCode() const noexcept { return status_ == 0 ? 200 : status_; }
  const headerList& headers() const noexcept { return headers_; }
  std::string_view body() const noexcept { return body_; }
  bool closing() const noexcept { return close_; }
  void clear() noexcept;

 private:
  int status_ = 0;
  bool close_ = false;
  headerList headers_;
  std::string body_;
};

using handler = std::function<void(response&, request&)>;

}  // namespace http
